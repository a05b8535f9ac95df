// How a system error number reads in an error text. Link target `vesk_os_error`;
// include as "shell/os_error.hpp".
#pragma once

#include <string>

namespace vesk::shell {

// "<system message> (os error <n>)".
std::string os_error(int code);

}  // namespace vesk::shell
