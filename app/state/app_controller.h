#pragma once

namespace nerovik::state {

// The app controller: applies profiles to the core and switches the connection. It is built in
// app/control (control::AppController), above both this library and the core link; the app-wide
// state only needs to know whether one exists.
class AppController {
 public:
  virtual ~AppController() = default;
};

}  // namespace nerovik::state
