#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/bridge_records.h"
#include "app/core/line_reader.h"
#include "app/core/output_lines.h"
#include "app/core/pending_replies.h"
#include "app/runtime/event.h"
#include "app/runtime/generation.h"

class QProcess;
class QTcpSocket;

namespace nerovik::core {

class CoreEventHub;
class HelperStarter;

// The app's end of the core bridge. It listens on a loopback port of the system's choosing,
// starts NerovikCore pointed at it (through the helper service or as a child process) and
// takes the one connection that proves itself with the start's token. Requests go out one
// JSON object per line and are matched with their replies by id; each caller gets a typed
// default when no reply comes in time or the core is lost.
class CoreClient : public QObject {
  Q_OBJECT
 public:
  static constexpr runtime::Millis kDefaultTimeout{30'000};
  // Lines of this many UTF-16 code units or more are parsed on a worker thread.
  static constexpr std::size_t kWorkerParseCharacters = 32768;

  struct Options {
    // Empty: "NerovikCore" in the directory of the running program.
    QString coreExecutable;
    // Not owned; none: the core is always started as a child process.
    HelperStarter* helper = nullptr;
    // Not owned; none: the process-wide hub.
    CoreEventHub* hub = nullptr;
    // Shows a transient message to the user (a socket error of the listener).
    std::function<void(const QString&)> showMessage;
    // Starts the first core on creation.
    bool startAtOnce = true;
  };

  explicit CoreClient(Options options);
  ~CoreClient() override;
  CoreClient(const CoreClient&) = delete;
  CoreClient& operator=(const CoreClient&) = delete;

  // The process-wide client, created on first use with the default options.
  static CoreClient& instance();

  // Sends one request and yields its reply's data; `onTimeout` (else the typed default) when
  // no reply comes within `timeout`; the typed default when the core is lost first.
  template <class T>
  QCoro::Task<runtime::Timed<T>> invoke(ActionMethod method, Json data = nullptr,
                                        runtime::Millis timeout = kDefaultTimeout,
                                        std::optional<T> onTimeout = std::nullopt);

  // invoke() for data already written as JSON (see encodeActionWithData).
  template <class T>
  QCoro::Task<runtime::Timed<T>> invokeEncoded(ActionMethod method, std::string encodedData,
                                               runtime::Millis timeout = kDefaultTimeout);

  // Launches a core (stopping a running one first); returns once it is launched, not
  // connected. Starts that overlap collapse into one.
  QCoro::Task<> start();
  // Takes the core down and retires its connection; waiting callers get their defaults. Not
  // a loss: the loss callback is not called.
  QCoro::Task<bool> stop();
  // True as soon as a core is connected; false when none connects within 10 seconds.
  QCoro::Task<bool> waitConnected();
  // Stops listening for good; the running core is left to stop().
  bool close();

  // The loss routine for the connection or process of `generation`.
  void handleLost(runtime::Generation::Token generation, const QString& text);
  // Every waiting caller gets its typed default.
  void failPending(const QString& reason);
  // Called with the loss text after a loss has been handled.
  void setLossCallback(std::function<void(const QString&)> callback);

  quint16 port() const { return server_.isListening() ? server_.serverPort() : 0; }
  bool isConnected() const { return connection_ != nullptr; }
  // The child core's process id, 0 when there is none.
  qint64 childProcessId() const;
  // How many lines were read from cores, and how many of them were parsed on the worker.
  quint64 linesRead() const { return linesRead_; }
  quint64 workerParses() const { return workerParses_; }

 private:
  struct Candidate {
    QByteArray firstLine;
  };
  struct ChildOutput {
    OutputLines standardOutput;
    OutputLines standardError;
  };
  struct DeferredLoss {
    runtime::Generation::Token generation;
    QString text;
  };

  void acceptPending();
  void checkCandidate(QTcpSocket* socket);
  void refuse(QTcpSocket* socket);
  void refuseCandidates();
  void acceptConnection(QTcpSocket* socket, const QByteArray& rest);
  void readConnection(runtime::Generation::Token generation);
  void handleBytes(runtime::Generation::Token generation, const QByteArray& bytes);
  void handleLine(runtime::Generation::Token generation, BridgeLine line);
  QCoro::Task<> parseOnWorker(runtime::Generation::Token generation, std::string text);
  void send(std::string line);
  void retireConnection();
  void launchChild(runtime::Generation::Token generation, quint16 port);
  void logChildOutput(QProcess* process, bool standardError);
  void forgetChild();
  QCoro::Task<> runStart();

  QString coreExecutable_;
  HelperStarter* helper_;
  CoreEventHub& hub_;
  std::function<void(const QString&)> showMessage_;
  PendingReplies pending_;

  QTcpServer server_;
  std::map<QTcpSocket*, Candidate> candidates_;
  QTcpSocket* connection_ = nullptr;
  LineReader reader_;
  // Requests issued while no core was connected, written when the next one is accepted.
  std::vector<std::string> outbox_;
  std::shared_ptr<runtime::Event> connected_ = std::make_shared<runtime::Event>();

  bool starting_ = false;
  bool helperStarted_ = false;
  bool awaiting_ = false;
  bool closed_ = false;
  runtime::Generation generation_;
  std::string token_;
  QProcess* child_ = nullptr;
  std::map<QProcess*, ChildOutput> childOutput_;
  std::optional<DeferredLoss> deferredLoss_;
  std::function<void(const QString&)> lossCallback_;

  quint64 linesRead_ = 0;
  quint64 workerParses_ = 0;
};

template <class T>
QCoro::Task<runtime::Timed<T>> CoreClient::invoke(ActionMethod method, Json data,
                                                  runtime::Millis timeout,
                                                  std::optional<T> onTimeout) {
  const std::string id = newRequestId(method);
  // The task is eager: the caller is registered before the request can be answered.
  auto reply = pending_.wait<T>(id, timeout, onTimeout ? std::move(*onTimeout) : typedDefault<T>());
  send(encodeAction(method, data, id));
  auto result = co_await std::move(reply);
  co_return result;
}

template <class T>
QCoro::Task<runtime::Timed<T>> CoreClient::invokeEncoded(ActionMethod method,
                                                         std::string encodedData,
                                                         runtime::Millis timeout) {
  const std::string id = newRequestId(method);
  auto reply = pending_.wait<T>(id, timeout, typedDefault<T>());
  send(encodeActionWithData(method, encodedData, id));
  auto result = co_await std::move(reply);
  co_return result;
}

}  // namespace nerovik::core
