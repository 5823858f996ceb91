// Stands in for NerovikCore in the helper's end-to-end test: reports how it was started on its
// standard error, writes a few awkward lines, then waits to be ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* token = std::getenv("NEROVIK_CORE_TOKEN");
  std::fprintf(stderr, "stand-in core pid %d port %s token %s\n", static_cast<int>(::getpid()),
               argc > 1 ? argv[1] : "-", token != nullptr ? token : "-");
  std::fprintf(stderr, "windows line\r\nbad byte \xFF here\nlast line\n");
  std::fflush(stderr);
  for (;;)
    ::pause();
}
