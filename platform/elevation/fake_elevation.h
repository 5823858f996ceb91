#pragma once
// Test double of elevation: records each program and argument array and answers from fields.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/elevation/elevation.h"

namespace platform::elevation {

class FakeElevation : public Elevation {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    Wait wait = Wait::forExit;
  };
  ElevatedRun Run(const std::string& program, const std::vector<std::string>& args,
                  Wait wait) override {
    runs.push_back({program, args, wait});
    if (on_run) on_run(runs.back());
    return answer;
  }
  ServiceState QueryService(const std::string& name) override {
    queried.push_back(name);
    auto found = services.find(name);
    return found == services.end() ? ServiceState::none : found->second;
  }

  ElevatedRun answer{true, 0, {}};
  std::map<std::string, ServiceState> services;  // unknown names are none
  std::vector<Call> runs;
  std::vector<std::string> queried;
  std::function<void(const Call&)> on_run;  // e.g. marks a service running once "installed"
};

}  // namespace platform::elevation
