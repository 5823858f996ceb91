#pragma once
// Test double of the service host: runs the service's main function directly.

#include "platform/service/service.h"

namespace platform::service {

class FakeServiceHost : public ServiceHost {
 public:
  int Run(const std::string& name, std::function<int()> service_main) override {
    ran_as = name;
    return service_main();
  }
  std::string ran_as;
};

}  // namespace platform::service
