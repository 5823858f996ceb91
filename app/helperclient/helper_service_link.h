#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "app/control/helper_authorization.h"
#include "app/core/helper_starter.h"
#include "app/helperclient/helper_client.h"
#include "app/records/enums.h"
#include "app/runtime/clock.h"

namespace platform::elevation {
class Elevation;
}

namespace nerovik::helperclient {

// The service's name with the service manager.
inline constexpr const char* kHelperServiceName = "NerovikHelperService";

// The app's end of the helper service: whether it runs and serves our core, installing or
// repairing it with one elevated `<helper> --install` (which writes the unit, stops a running
// service and waits, then enables it), and starting and stopping the core through it.
class HelperServiceLink : public core::HelperStarter, public control::HelperAuthorization {
 public:
  struct Options {
    HelperClient::Options client;
    // The helper program installed beside Nerovik; run elevated only when root owns and
    // protects it and its directory.
    QString helperExecutable;
    runtime::Millis installWait = runtime::Millis(15'000);
    runtime::Millis pollInterval = runtime::Millis(500);
  };

  HelperServiceLink(Options options, ::platform::elevation::Elevation& elevation);

  // none: the service manager knows no such service; presence: it exists but does not run or
  // does not answer our core's digest; running: it runs and answers it.
  QCoro::Task<records::WindowsHelperServiceStatus> status();

  // core::HelperStarter
  QCoro::Task<bool> isHelperServing() override;
  QCoro::Task<bool> start(quint16 port, QString token) override;
  QCoro::Task<> stop() override;

  // control::HelperAuthorization: none when it already serves our core, success once installed
  // or repaired and running, error otherwise (declined, untrusted file, did not start in time).
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override;
  records::HelperRefusal lastRefusal() const override { return refusal_; }

  HelperClient& client() { return client_; }

 private:
  QCoro::Task<bool> install();

  Options options_;
  ::platform::elevation::Elevation& elevation_;
  HelperClient client_;
  records::HelperRefusal refusal_ = records::HelperRefusal::declined;
};

// The helper program beside the running app (on Linux "NerovikHelperService").
QString helperBesideApp();

}  // namespace nerovik::helperclient
