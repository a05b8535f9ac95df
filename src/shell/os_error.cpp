/*
 * Formats an error number as its system message, followed by the number.
 */
#include "shell/os_error.hpp"

#include <system_error>

namespace vesk::shell {

std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vesk::shell
