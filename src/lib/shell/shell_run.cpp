#include <cstdio>
#include <cstdlib>

#include "lib/run.hpp"

namespace halvane_lib {

void run() {
  std::fputs("Halvane: the desktop window is not built yet.\n", stdout);
  std::exit(0);
}

}  // namespace halvane_lib
