#include <cstdio>

int main() {
  std::fprintf(stderr, "tovrel: the window is not built yet; this build has the core only.\n");
  return 1;
}
