#pragma once

namespace nerovik::state {

// The app controller: applies profiles to the core and switches the connection. Its operations
// arrive with the profile application and the running state; until then the app-wide state only
// needs to know whether one exists.
class AppController {
 public:
  virtual ~AppController() = default;
};

}  // namespace nerovik::state
