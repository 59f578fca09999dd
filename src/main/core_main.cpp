// The free entry: until the dispatcher lands it only names its release.
#include <cstdio>

int main() {
  std::fputs("talvonix 0.19.24\n", stdout);
  return 0;
}
