// Runs the recorder self-test as the program's command line does: self_test_main DIR MODE. With
// "--window-first" after them, a connection of the window's kind is opened before, as the desktop
// program has one open before the recorder's.
#include <memory>
#include <string>

#include "main/self_test.hpp"
#include "shell/x_connection.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--window-first")) return 2;
  std::unique_ptr<vesk::shell::XConnection> window;
  if (argc == 4) window = std::make_unique<vesk::shell::XConnection>();
  return vesk::self_test_recorder(argv[1], argv[2]);
}
