#pragma once

namespace nerovik::runner {

// The program's entry: opens the hidden host window with the application from "data" beside the
// executable, or brings a running copy forward. Exit code 0 when the event loop ran, 1 when no
// window was opened (a running copy was activated, or the application could not be loaded).
int RunnerMain(int argc, char** argv);

}  // namespace nerovik::runner
