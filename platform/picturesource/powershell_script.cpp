#include "platform/picturesource/powershell_script.h"

#include <QByteArray>
#include <QString>

namespace nerovik::platform::picturesource {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

std::string EncodePowerShellCommand(std::string_view scriptUtf8) {
  const QString script =
      QString::fromUtf8(scriptUtf8.data(), static_cast<qsizetype>(scriptUtf8.size()));
  QByteArray bytes;
  bytes.reserve(script.size() * 2);
  for (const QChar unit : script) {
    bytes.append(static_cast<char>(unit.unicode() & 0xFF));
    bytes.append(static_cast<char>(unit.unicode() >> 8));
  }
  return bytes.toBase64().toStdString();
}

std::string PowerShellSingleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  quoted.push_back('\'');
  return quoted;
}

std::vector<std::string> PowerShellArguments(std::string_view encoded) {
  return {"-NoProfile",   "-STA",   "-ExecutionPolicy", "Bypass",
          "-WindowStyle", "Hidden", "-EncodedCommand",  std::string(encoded)};
}

std::optional<std::string> FirstOutputLine(std::string_view output) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    while (!line.empty() && IsBlank(line.front()))
      line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back()))
      line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
    start = end + 1;
  }
  return std::nullopt;
}

std::string OpenImageDialogScript() {
  return "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
         "Add-Type -AssemblyName System.Windows.Forms\n"
         "$owner = New-Object System.Windows.Forms.Form\n"
         "$owner.TopMost = $true\n"
         "$owner.ShowInTaskbar = $false\n"
         "$dialog = New-Object System.Windows.Forms.OpenFileDialog\n"
         "$dialog.Filter = 'Images|*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp'\n"
         "$dialog.Multiselect = $false\n"
         "if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) {\n"
         "  [Console]::Out.WriteLine($dialog.FileName)\n"
         "}\n"
         "$owner.Dispose()\n";
}

std::string ClipboardScript(std::string_view targetPng) {
  return "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
         "Add-Type -AssemblyName System.Windows.Forms\n"
         "Add-Type -AssemblyName System.Drawing\n"
         "$target = " +
         PowerShellSingleQuoted(targetPng) +
         "\n"
         "if ([System.Windows.Forms.Clipboard]::ContainsImage()) {\n"
         "  $image = [System.Windows.Forms.Clipboard]::GetImage()\n"
         "  $image.Save($target, [System.Drawing.Imaging.ImageFormat]::Png)\n"
         "  [Console]::Out.WriteLine('image')\n"
         "} elseif ([System.Windows.Forms.Clipboard]::ContainsFileDropList()) {\n"
         "  $files = [System.Windows.Forms.Clipboard]::GetFileDropList()\n"
         "  if ($files.Count -gt 0) { [Console]::Out.WriteLine('file:' + $files[0]) }\n"
         "}\n";
}

ClipboardPicture ClipboardAnswer(const std::optional<std::string>& line) {
  if (!line) return {};
  if (*line == "image") return {ClipboardPicture::Kind::image, {}};
  if (line->rfind("file:", 0) == 0) {
    const auto path = FirstOutputLine(std::string_view(*line).substr(5));
    if (path) return {ClipboardPicture::Kind::file, *path};
  }
  return {};
}

}  // namespace nerovik::platform::picturesource
