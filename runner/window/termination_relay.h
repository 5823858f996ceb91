#pragma once

#include <QObject>
#include <memory>

namespace nerovik::host {
class MethodMessenger;
}

class QSocketNotifier;

namespace nerovik::runner {

// Tells the application over "window_ext" (`shouldTerminate`) when the system asks the program
// to end: SIGTERM, SIGINT (a second one ends the program at once), SIGHUP, or the end of the
// desktop session. The application then runs its own exit (proxy off, settings saved); an
// application that has not installed the channel yet is quit by the runner itself.
class TerminationRelay : public QObject {
 public:
  static constexpr const char* kChannel = "window_ext";

  explicit TerminationRelay(host::MethodMessenger& messenger);
  ~TerminationRelay() override;

  // Sends `shouldTerminate`, as a signal or the session's end does.
  void RequestTermination();

 private:
  void ListenForSignals();

  host::MethodMessenger& messenger_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
};

}  // namespace nerovik::runner
