#include <cstdlib>
#include <iostream>

int main() {
  std::cout << "FUCK YOU, UPX!\n";
  // Whatever the pause returns, the program has nothing to report: the
  // result is kept only so that compilers which insist it be used stay quiet.
  [[maybe_unused]] const int pause_result = std::system("PAUSE");
  return 0;
}
