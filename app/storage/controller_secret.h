#pragma once

#include <optional>
#include <string>

#include "app/storage/credential_store.h"

namespace nerovik::storage {

// The secret of the core's REST controller. Without one, any web page the user opens could
// drive the controller on 127.0.0.1. It is made once (64 lower-case hex digits from the
// system's secure generator, usable as a header and a query value alike), kept in the credential
// store under "controller_secret" and cached for the run; it is never logged.
class ControllerSecret {
 public:
  explicit ControllerSecret(CredentialStore& credentials) : credentials_(credentials) {}

  // The cached secret, else the stored one, else a new one stored now. A store failure is
  // passed on and not cached, so the next call tries again.
  std::string value();

 private:
  CredentialStore& credentials_;
  std::optional<std::string> secret_;
};

}  // namespace nerovik::storage
