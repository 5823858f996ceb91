// Started by the process tests: says who it is on standard error, then waits to be ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* value = std::getenv("NV_TEST_VALUE");
  std::fprintf(stderr, "child %s %s\n", argc > 1 ? argv[1] : "-", value ? value : "-");
  std::fflush(stderr);
  for (;;)
    ::pause();
}
