#include "runner/window/termination_relay.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "runner/host/method_messenger.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace nerovik::runner {
namespace {

#ifndef _WIN32
// The signal handler may only write to a pipe; the event loop reads the other end.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t interrupted = 0;

void OnTerminationSignal(int signal) {
  // A second Ctrl-C is the user giving up on the clean exit (or on an app that hangs): the
  // program ends at once, as it would without this handler.
  if (signal == SIGINT && interrupted != 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    raise(SIGINT);
    return;
  }
  if (signal == SIGINT) interrupted = 1;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}
#endif

}  // namespace

TerminationRelay::TerminationRelay(host::MethodMessenger& messenger) : messenger_(messenger) {
  ListenForSignals();
}

TerminationRelay::~TerminationRelay() = default;

void TerminationRelay::RequestTermination() {
  messenger_.Invoke(kChannel, host::MethodCall{"shouldTerminate", {}},
                    [](const host::MethodReply& reply) {
                      if (reply.kind == host::MethodReply::Kind::notImplemented)
                        QCoreApplication::exit(0);
                    });
}

void TerminationRelay::ListenForSignals() {
#ifndef _WIN32
  if (signalPipe[0] < 0) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  }
  interrupted = 0;
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    char drained[16];
    while (read(signalPipe[0], drained, sizeof drained) > 0) {
    }
    RequestTermination();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Ctrl-C in the terminal the app was started from, and that terminal closing, end the app
  // like SIGTERM does: through its exit, so the desktop's proxy setting does not stay pointed
  // at a core that is gone.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaction(signal, &action, nullptr);
#endif
}

}  // namespace nerovik::runner
