// Runs the recorder self-test as the program's command line does: self_test_main DIR MODE.
#include "main/self_test.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return vesk::self_test_recorder(argv[1], argv[2]);
}
