#pragma once

#include <qcoro/qcorotask.h>

#include "app/records/enums.h"

namespace nerovik::control {

// Making sure the helper service runs the expected core, which TUN needs. The desktop
// integration implements it (service query, install or repair with the user's consent).
class HelperAuthorization {
 public:
  virtual ~HelperAuthorization() = default;
  // none: it already serves the expected core; success: it was just installed or repaired;
  // error: the user refused or it failed.
  virtual QCoro::Task<records::AuthorizeCode> authorizeHelperService() = 0;
  // Why the last error answer was an error; what the user is told.
  virtual records::HelperRefusal lastRefusal() const { return records::HelperRefusal::declined; }
};

}  // namespace nerovik::control
