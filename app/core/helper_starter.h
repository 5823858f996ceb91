#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace nerovik::core {

// The helper service as the core link uses it: it starts the core with system rights. Its
// client is built with the desktop integration; without one the core is always a child.
class HelperStarter {
 public:
  virtual ~HelperStarter() = default;
  // The service runs and answers the expected core digest.
  virtual QCoro::Task<bool> isHelperServing() = 0;
  // Starts the core on `port`, handing it `token`; true when the service accepted.
  virtual QCoro::Task<bool> start(quint16 port, QString token) = 0;
  // Stops the core it started; the answer is not used.
  virtual QCoro::Task<> stop() = 0;
};

}  // namespace nerovik::core
