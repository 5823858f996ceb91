#include "transport/ssr/obfs/user_agents.h"

#include <array>

namespace tarsel::transport::ssr::obfs {

namespace {

// Systems and Chrome versions whose products make the table after its two fixed first entries.
constexpr std::array<const char*, 8> kSystems = {
    "Windows NT 10.0; Win64; x64",
    "Windows NT 6.1; Win64; x64",
    "Windows NT 6.3; WOW64",
    "X11; Linux x86_64",
    "Macintosh; Intel Mac OS X 10_15_7",
    "Macintosh; Intel Mac OS X 10_13_6",
    "Linux; Android 10; K",
    "Linux; Android 9; SM-G960F",
};
constexpr std::array<const char*, 32> kVersions = {
    "66.0.3359.181", "67.0.3396.99",  "68.0.3440.106", "69.0.3497.100", "70.0.3538.110",
    "71.0.3578.98",  "72.0.3626.121", "73.0.3683.103", "74.0.3729.169", "75.0.3770.142",
    "76.0.3809.132", "77.0.3865.120", "78.0.3904.108", "79.0.3945.130", "80.0.3987.149",
    "81.0.4044.138", "83.0.4103.116", "84.0.4147.135", "85.0.4183.121", "86.0.4240.198",
    "87.0.4280.141", "88.0.4324.190", "89.0.4389.114", "90.0.4430.212", "91.0.4472.124",
    "92.0.4515.159", "93.0.4577.82",  "94.0.4606.81",  "95.0.4638.69",  "96.0.4664.110",
    "97.0.4692.99",  "98.0.4758.102",
};

std::vector<std::string> Build() {
  std::vector<std::string> agents = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/65.0.3325.162 Safari/537.36",
      "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/45.0.2454.85 Safari/537.36",
  };
  for (const char* version : kVersions) {
    for (const char* system : kSystems) {
      if (agents.size() == 250) return agents;
      const std::string mobile = std::string(system).starts_with("Linux; Android") ? "Mobile " : "";
      agents.push_back(std::string("Mozilla/5.0 (") + system +
                       ") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + version + " " + mobile +
                       "Safari/537.36");
    }
  }
  return agents;
}

}  // namespace

const std::vector<std::string>& UserAgents() {
  static const std::vector<std::string> agents = Build();
  return agents;
}

}  // namespace tarsel::transport::ssr::obfs
