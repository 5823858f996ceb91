#pragma once
// What running a script through powershell.exe takes, kept free of system calls so it is
// tested everywhere.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picturesource/picture_source.h"

namespace nerovik::platform::picturesource {

// The script (UTF-8) as UTF-16LE bytes in standard base64, for "-EncodedCommand".
std::string EncodePowerShellCommand(std::string_view scriptUtf8);
// A single-quoted PowerShell string literal: each "'" doubled, nothing else special.
std::string PowerShellSingleQuoted(std::string_view text);
// "-NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand <encoded>".
std::vector<std::string> PowerShellArguments(std::string_view encoded);
// The first line of the output that is not empty once trimmed, trimmed; none when there is none.
std::optional<std::string> FirstOutputLine(std::string_view output);

// Prints the picked file's full path, or nothing.
std::string OpenImageDialogScript();
// Saves a clipboard image to `targetPng` and prints "image", or prints "file:<first path>" of a
// copied file list, or nothing.
std::string ClipboardScript(std::string_view targetPng);
// The meaning of the clipboard script's first output line.
ClipboardPicture ClipboardAnswer(const std::optional<std::string>& line);

}  // namespace nerovik::platform::picturesource
