#include "helper/service/install/unit_file.h"

namespace helper::service::install {

std::optional<std::string> UnitCommandWord(const std::string& path) {
  std::string word = "\"";
  for (char c : path) {
    switch (c) {
      case '\n':
      case '\r':
      case '\0':
        return std::nullopt;
      case '\\':
        word += "\\\\";
        break;
      case '"':
        word += "\\\"";
        break;
      case '%':
        word += "%%";
        break;
      case '$':
        word += "$$";
        break;
      default:
        word += c;
    }
  }
  return word + "\"";
}

std::optional<std::string> HelperUnitText(const std::filesystem::path& service_executable,
                                          std::uint32_t served_uid) {
  auto command = UnitCommandWord(service_executable.string());
  if (!command) return std::nullopt;
  // Stopping the service ends only the service process: a core it started keeps running until
  // its bridge connection ends.
  return "[Unit]\n"
         "Description=Nerovik helper service: starts the verified Nerovik core for its user\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "Environment=NEROVIK_HELPER_USER=" +
         std::to_string(served_uid) +
         "\n"
         "ExecStart=" +
         *command +
         "\n"
         "KillMode=process\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace helper::service::install
