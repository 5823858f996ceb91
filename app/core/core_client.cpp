#include "app/core/core_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include "app/core/core_event_hub.h"
#include "app/core/core_token.h"
#include "app/core/helper_starter.h"
#include "app/runtime/worker.h"
#include "app/shell/app_log.h"

namespace nerovik::core {
namespace {

using runtime::Generation;

// The core's first line is the token: 64 hexadecimal digits. A connection that sends more
// than this without a line end is not a core of ours.
constexpr qsizetype kMaxFirstLineBytes = 4096;
constexpr runtime::Millis kConnectWait{10'000};
constexpr int kProcessStartWaitMs = 10'000;

void log(const QString& text) {
  shell::AppLog::log(text);
}

QString defaultCoreExecutable() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("NerovikCore"));
}

QCoro::Task<bool> waitForEvent(std::shared_ptr<runtime::Event> event) {
  co_await event->wait();
  co_return true;
}

}  // namespace

CoreClient::CoreClient(Options options)
    : coreExecutable_(options.coreExecutable.isEmpty() ? defaultCoreExecutable()
                                                       : options.coreExecutable),
      helper_(options.helper),
      hub_(options.hub ? *options.hub : CoreEventHub::instance()),
      showMessage_(std::move(options.showMessage)),
      pending_([this](const Json& message) { hub_.push(message); }, &log) {
  connect(&server_, &QTcpServer::newConnection, this, &CoreClient::acceptPending);
  if (!server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)) {
    // Every start fails from now on: there is no port to give a core.
    const QString error = server_.errorString();
    log(error);
    if (showMessage_) showMessage_(error);
  }
  if (options.startAtOnce) start();
}

CoreClient::~CoreClient() {
  closed_ = true;
  connected_->set();  // a waitConnected still pending ends (its result is not used)
  pending_.failAll(QStringLiteral("core client destroyed"));
  if (child_) {
    QProcess* process = std::exchange(child_, nullptr);
    process->disconnect(this);
    process->kill();
    // A killed core under a sanitizer can take seconds to unmap its memory; a QProcess
    // destroyed before it is reaped leaks its notifier.
    process->waitForFinished(10000);
  }
}

CoreClient& CoreClient::instance() {
  static CoreClient* client = new CoreClient(Options{});  // lives until the process ends
  return *client;
}

qint64 CoreClient::childProcessId() const {
  return child_ ? child_->processId() : 0;
}

void CoreClient::setLossCallback(std::function<void(const QString&)> callback) {
  lossCallback_ = std::move(callback);
}

// ---- Accepting the core's connection ------------------------------------------------------

void CoreClient::acceptPending() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (!awaiting_ || connection_) {
      refuse(socket);
      continue;
    }
    // Connections are checked side by side: a silent or slow stranger does not hold up the
    // core, whose first line is the token.
    candidates_[socket] = Candidate{};
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { checkCandidate(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      if (candidates_.erase(socket) == 0) return;
      refuse(socket);
    });
    checkCandidate(socket);
  }
}

void CoreClient::checkCandidate(QTcpSocket* socket) {
  const auto found = candidates_.find(socket);
  if (found == candidates_.end()) return;
  QByteArray& buffer = found->second.firstLine;
  buffer.append(socket->readAll());
  const qsizetype lineEnd = buffer.indexOf('\n');
  if (lineEnd < 0) {
    if (buffer.size() > kMaxFirstLineBytes) {
      candidates_.erase(found);
      refuse(socket);
    }
    return;
  }
  const QByteArray firstLine = buffer.left(lineEnd);
  const QByteArray rest = buffer.mid(lineEnd + 1);
  candidates_.erase(found);
  const bool isOurCore =
      awaiting_ && !connection_ &&
      tokenMatches(std::string_view(firstLine.constData(), static_cast<size_t>(firstLine.size())),
                   token_);
  if (!isOurCore) {
    refuse(socket);
    return;
  }
  socket->disconnect(this);
  acceptConnection(socket, rest);
}

void CoreClient::refuse(QTcpSocket* socket) {
  log(QStringLiteral("core socket: extra connection refused"));
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void CoreClient::refuseCandidates() {
  auto waiting = std::exchange(candidates_, {});
  for (auto& entry : waiting)
    refuse(entry.first);
}

void CoreClient::acceptConnection(QTcpSocket* socket, const QByteArray& rest) {
  awaiting_ = false;
  refuseCandidates();
  connection_ = socket;
  reader_ = LineReader();
  const Generation::Token generation = generation_.current();
  connect(socket, &QTcpSocket::readyRead, this, [this, generation] { readConnection(generation); });
  connect(socket, &QTcpSocket::disconnected, this, [this, generation] {
    readConnection(generation);  // what arrived before the end still counts
    handleLost(generation, QStringLiteral("core socket closed"));
  });
  connect(socket, &QTcpSocket::errorOccurred, this,
          [this, generation, socket](QAbstractSocket::SocketError error) {
            // The peer closing is the end of the stream, reported by `disconnected`.
            if (error == QAbstractSocket::RemoteHostClosedError) return;
            handleLost(generation, QStringLiteral("core socket error: ") + socket->errorString());
          });
  for (std::string& line : std::exchange(outbox_, {}))
    socket->write(line.data(), static_cast<qint64>(line.size()));
  connected_->set();
  handleBytes(generation, rest);
  readConnection(generation);
}

// ---- Reading replies ----------------------------------------------------------------------

void CoreClient::readConnection(Generation::Token generation) {
  if (!generation_.isCurrent(generation) || !connection_) return;
  handleBytes(generation, connection_->readAll());
}

void CoreClient::handleBytes(Generation::Token generation, const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  auto lines = reader_.feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  for (BridgeLine& line : lines) {
    handleLine(generation, std::move(line));
    if (!generation_.isCurrent(generation)) return;
  }
  if (reader_.error()) {
    handleLost(generation,
               QStringLiteral("core socket error: ") + QString::fromStdString(*reader_.error()));
  }
}

void CoreClient::handleLine(Generation::Token generation, BridgeLine line) {
  ++linesRead_;
  if (line.characters >= kWorkerParseCharacters) {
    ++workerParses_;
    parseOnWorker(generation, std::move(line.text));
    return;
  }
  try {
    pending_.dispatchLine(Json::parse(line.text));
  } catch (const std::exception& failure) {
    log(QStringLiteral("core message error: ") + QString::fromUtf8(failure.what()));
  }
}

QCoro::Task<> CoreClient::parseOnWorker(Generation::Token generation, std::string text) {
  QPointer<CoreClient> self(this);
  try {
    auto parsing = runtime::runOnWorker(QStringLiteral("core-json"),
                                        [text = std::move(text)] { return Json::parse(text); });
    Json parsed = co_await std::move(parsing);
    // A reply of a retired connection must not complete a caller of the new one.
    if (!self || !generation_.isCurrent(generation)) co_return;
    pending_.dispatchLine(std::move(parsed));
  } catch (const std::exception& failure) {
    if (self) log(QStringLiteral("core message error: ") + QString::fromUtf8(failure.what()));
  }
}

void CoreClient::send(std::string line) {
  if (connection_) {
    connection_->write(line.data(), static_cast<qint64>(line.size()));
  } else {
    outbox_.push_back(std::move(line));
  }
}

// ---- Losses -------------------------------------------------------------------------------

void CoreClient::handleLost(Generation::Token generation, const QString& text) {
  if (closed_ || !generation_.isCurrent(generation)) return;
  if (starting_) {
    // Handled when the start ends: a core that died meanwhile must not be forgotten.
    deferredLoss_ = DeferredLoss{generation, text};
    return;
  }
  generation_.advance();
  awaiting_ = false;
  refuseCandidates();
  log(text);
  // Callers resume as they are failed and may ask again at once: the dead connection must be
  // gone by then, so that their requests wait for the next core.
  retireConnection();
  forgetChild();
  failPending(text);
  if (lossCallback_) lossCallback_(text);
}

void CoreClient::failPending(const QString& reason) {
  pending_.failAll(reason);
}

void CoreClient::retireConnection() {
  if (!connection_) return;
  QTcpSocket* socket = std::exchange(connection_, nullptr);
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  connected_ = std::make_shared<runtime::Event>();
}

// ---- Starting and stopping ----------------------------------------------------------------

QCoro::Task<> CoreClient::start() {
  if (starting_ || closed_) co_return;
  starting_ = true;
  QPointer<CoreClient> self(this);
  co_await runStart();
  if (!self) co_return;
  starting_ = false;
  if (auto loss = std::exchange(deferredLoss_, std::nullopt)) {
    handleLost(loss->generation, loss->text);
  }
}

QCoro::Task<> CoreClient::runStart() {
  QPointer<CoreClient> self(this);
  try {
    if (child_ || helperStarted_ || connection_) co_await stop();
    if (!self) co_return;
    if (!server_.isListening()) {
      throw std::runtime_error("the core socket is not listening: " +
                               server_.errorString().toStdString());
    }
    const quint16 port = server_.serverPort();
    const Generation::Token generation = generation_.current();
    token_ = newCoreToken();
    awaiting_ = true;
    bool helperServing = false;
    if (helper_) helperServing = co_await helper_->isHelperServing();
    if (helperServing) {
      if (!self) co_return;
      auto starting = helper_->start(port, QString::fromStdString(token_));
      const bool started = co_await std::move(starting);
      if (!self) co_return;
      if (started && generation_.isCurrent(generation)) {
        helperStarted_ = true;
        co_return;
      }
    }
    if (!generation_.isCurrent(generation)) co_return;
    launchChild(generation, port);
  } catch (const std::exception& failure) {
    if (!self) co_return;
    awaiting_ = false;
    refuseCandidates();
    log(QStringLiteral("start core error: ") + QString::fromUtf8(failure.what()));
  }
}

void CoreClient::launchChild(Generation::Token generation, quint16 port) {
  auto* process = new QProcess(this);
  process->setProgram(coreExecutable_);
  process->setArguments({QString::number(port)});
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kCoreTokenVariable), QString::fromStdString(token_));
  process->setProcessEnvironment(environment);
  childOutput_[process];
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, process] { logChildOutput(process, false); });
  connect(process, &QProcess::readyReadStandardError, this,
          [this, process] { logChildOutput(process, true); });
  connect(process, &QProcess::finished, this,
          [this, process, generation](int exitCode, QProcess::ExitStatus status) {
            logChildOutput(process, false);
            logChildOutput(process, true);
            auto output = childOutput_.extract(process);
            if (!output.empty()) {
              for (const QString& line : output.mapped().standardOutput.finish())
                log(line);
              for (const QString& line : output.mapped().standardError.finish())
                log(line);
            }
            process->deleteLater();
            if (process != child_) return;
            // A core killed by a signal reports the signal as a negative code.
            const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
            handleLost(generation,
                       QStringLiteral("core process exited (%1)").arg(QString::number(code)));
          });
  child_ = process;
  process->start(QIODevice::ReadOnly);
  if (!process->waitForStarted(kProcessStartWaitMs)) {
    const QString error = process->errorString();
    child_ = nullptr;
    childOutput_.erase(process);
    process->disconnect(this);
    process->deleteLater();
    throw std::runtime_error(error.toStdString());
  }
}

void CoreClient::logChildOutput(QProcess* process, bool standardError) {
  const auto found = childOutput_.find(process);
  if (found == childOutput_.end()) return;
  OutputLines& lines = standardError ? found->second.standardError : found->second.standardOutput;
  const QByteArray bytes =
      standardError ? process->readAllStandardError() : process->readAllStandardOutput();
  for (const QString& line : lines.feed(bytes))
    log(line);
}

void CoreClient::forgetChild() {
  if (!child_) return;
  QProcess* process = std::exchange(child_, nullptr);
  // Its output is still logged and the object goes when the process has ended.
  if (process->state() != QProcess::NotRunning) process->kill();
}

QCoro::Task<bool> CoreClient::stop() {
  generation_.advance();
  awaiting_ = false;
  refuseCandidates();
  QPointer<CoreClient> self(this);
  if (helperStarted_) {
    helperStarted_ = false;
    co_await helper_->stop();
    if (!self) co_return true;
  }
  retireConnection();
  forgetChild();
  failPending(QStringLiteral("core stopped"));
  co_return true;
}

QCoro::Task<bool> CoreClient::waitConnected() {
  if (connection_) co_return true;
  auto connected = connected_;
  QPointer<CoreClient> self(this);
  auto event = waitForEvent(connected);
  auto race = runtime::withTimeout(std::move(event), kConnectWait, false);
  auto waited = co_await std::move(race);
  co_return waited.value&& self&& connection_ != nullptr;
}

bool CoreClient::close() {
  closed_ = true;
  awaiting_ = false;
  refuseCandidates();
  server_.close();
  return true;
}

}  // namespace nerovik::core
