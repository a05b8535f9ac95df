// `vesk-chat --self-test-recorder DIR MODE`: exercises the recorder without a window and writes
// what it saw to DIR/report.txt.
#pragma once

#include <string>

namespace vesk {

// Returns the process exit code (always 0).
int self_test_recorder(const std::string& dir, const std::string& mode);

}  // namespace vesk
