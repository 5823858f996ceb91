/*
 * Hands the command line to RunnerMain and exits with its result.
 */
#include "runner/window/runner_main.h"

int main(int argc, char** argv) {
  return nerovik::runner::RunnerMain(argc, argv);
}
