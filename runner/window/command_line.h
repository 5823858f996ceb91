#pragma once

#include <string>
#include <vector>

namespace nerovik::runner {

// The process's arguments after the program name, as UTF-8 texts in order.
std::vector<std::string> CommandLineArgumentsUtf8();

// When the process has no console of its own to write to, gives it one (Windows GUI programs
// under a debugger); elsewhere the standard streams already reach the terminal.
void AttachDebugConsole();

}  // namespace nerovik::runner
