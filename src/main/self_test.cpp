#include "main/self_test.hpp"

namespace vesk {

int run_self_test(const std::string&, const std::string&) {
  return 0;
}

}  // namespace vesk
