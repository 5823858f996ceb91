/*
 * Serves one verification page from loopback servers and turns the posted token into the result of
 * a coroutine. Bytes from a socket go to that connection's reader; a finished request goes to
 * answerVerificationRequest, and a token in the answer goes to complete(). Success and failure
 * both end in the one event done_, which result() waits for, and the first to set it wins. The
 * token or the failure text must therefore be stored before the event is set.
 */
#include "app/signin/human_verification.h"

#include <openssl/rand.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"
#include "app/signin/verification_request_reader.h"
#include "app/signin/verification_routes.h"

namespace nerovik::signin {
namespace {

// How long an answered connection may take to hand its bytes to the system.
constexpr std::chrono::seconds kAnswerFlushLimit{5};

// Gives 32 hexadecimal digits, which need no escaping in a URL. RAND_bytes returns 1 only on
// success; otherwise the exception leaves open() before a server exists.
QString randomPathToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("no secure random bytes for the verification page");
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

// The few fixed answers of this page need no serializer: status line, headers, body.
QByteArray responseBytes(const VerificationAnswer& answer) {
  // Lengths are taken from the byte array, not from characters, as Content-Length requires. The
  // empty line after the Connection header ends the headers.
  QByteArray bytes =
      "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
  if (!answer.contentType.isEmpty()) bytes += "Content-Type: " + answer.contentType + "\r\n";
  if (answer.noStore) bytes += "Cache-Control: no-store\r\n";
  bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  bytes += "Connection: close\r\n\r\n";
  return bytes + answer.body;
}

}  // namespace

HumanVerification::HumanVerification(QString siteKey, QString pathToken)
    : siteKey_(std::move(siteKey)), pathToken_(std::move(pathToken)) {}

std::unique_ptr<HumanVerification> HumanVerification::open(const QString& siteKey) {
  std::unique_ptr<HumanVerification> attempt(new HumanVerification(siteKey, randomPathToken()));
  attempt->ipv4_ = std::make_unique<QTcpServer>();
  // Port 0 lets the system choose a free port, which is then read back for the URL and the second
  // server.
  if (!attempt->ipv4_->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error(attempt->ipv4_->errorString().toStdString());
  attempt->port_ = attempt->ipv4_->serverPort();
  auto ipv6 = std::make_unique<QTcpServer>();
  // The URL says "localhost", which a browser may resolve to either address, so IPv6 has to use
  // the same port. If that bind fails, ipv6_ stays null and IPv4 serves alone.
  if (ipv6->listen(QHostAddress::LocalHostIPv6, attempt->port_)) attempt->ipv6_ = std::move(ipv6);
  attempt->serve(*attempt->ipv4_);
  if (attempt->ipv6_) attempt->serve(*attempt->ipv6_);
  HumanVerification* self = attempt.get();
  attempt->lifetime_.start(kLifetime, [self] {
    self->fail(shell::pickText(QStringLiteral("人机验证超时，请重试"),
                               QStringLiteral("Human verification timed out, please try again")));
  });
  return attempt;
}

HumanVerification::~HumanVerification() {
  // Settles a result that is still open; after a token or an earlier failure this only closes.
  fail(shell::pickText(QStringLiteral("已取消人机验证"),
                       QStringLiteral("Human verification cancelled")));
}

QString HumanVerification::pageUrl() const {
  return QStringLiteral("http://localhost:") + QString::number(port_) + u'/' + pathToken_;
}

void HumanVerification::serve(QTcpServer& server) {
  connect(&server, &QTcpServer::newConnection, this, [this, &server] {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      readers_[socket] = std::make_unique<VerificationRequestReader>();
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
      connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        readers_.erase(socket);
        socket->deleteLater();
      });
    }
  });
}

void HumanVerification::readFrom(QTcpSocket* socket) {
  const auto found = readers_.find(socket);
  if (found == readers_.end()) return;
  const QByteArray bytes = socket->readAll();
  // A request may arrive in pieces; the reader keeps what it has and stays in the reading state
  // until more comes.
  const auto state = found->second->feed(std::string_view(bytes.constData(), bytes.size()));
  if (state == VerificationRequestReader::State::reading) return;
  // Moved out before the erase, because the request and the error text are still read below.
  const std::unique_ptr<VerificationRequestReader> finished = std::move(found->second);
  readers_.erase(found);  // one request per connection
  const VerificationRequestReader& reader = *finished;
  VerificationAnswer answer;
  try {
    if (state == VerificationRequestReader::State::malformed)
      throw std::runtime_error(reader.error());
    answer = answerVerificationRequest(reader.request(),
                                       state == VerificationRequestReader::State::bodyTooLarge,
                                       pathToken_, siteKey_);
  } catch (const std::exception& error) {
    shell::AppLog::log(QStringLiteral("recaptcha page error: ") + QString::fromUtf8(error.what()));
    answer = VerificationAnswer();
    answer.status = 500;
  }
  // The answer leaves even when the attempt closes at once: a token closes the dialog and with
  // it the attempt in this very turn, and the page must still read its "ok". So the answered
  // socket no longer belongs to the server, and goes when its bytes are out (or after a limit).
  socket->disconnect(this);
  // Without a parent the socket is no longer found by close(), which aborts the servers' child
  // sockets. The deletion is connected anew because the line above removed the earlier handler.
  socket->setParent(nullptr);
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kAnswerFlushLimit, socket, &QObject::deleteLater);
  socket->write(responseBytes(answer));
  socket->disconnectFromHost();
  // Comes last, since completing can lead to the destruction of this attempt.
  if (answer.token) complete(*answer.token);
}

void HumanVerification::complete(const QString& token) {
  if (done_.isSet()) return;  // a later token is answered "ok" and dropped
  token_ = token;
  // The servers stay up for another second after the token, and both steps precede set(), which
  // releases the waiters.
  closeLater_.start(kCloseAfterToken, [this] { close(); });
  done_.set();
}

QCoro::Task<QString> HumanVerification::result() {
  co_await done_.wait();
  // QCoro's co_return moves from a named lvalue: hand it a copy, so every waiter gets the token.
  if (token_) co_return QString(*token_);
  throw VerificationFailed(failure_.toStdString());
}

void HumanVerification::fail(const QString& message) {
  if (!done_.isSet()) {
    // Text first, then the event, so a waiter never wakes to an empty reason. Once a token has
    // arrived the message is ignored and the token stays valid.
    failure_ = message;
    close();
    done_.set();
    return;
  }
  close();
}

void HumanVerification::cancelWithMessage() {
  fail(shell::pickText(QStringLiteral("已取消人机验证"),
                       QStringLiteral("Human verification cancelled")));
}

void HumanVerification::close() {
  if (closed_) return;
  // Ends the servers and timers but does not set done_; settling the result is left to fail() and
  // complete().
  closed_ = true;
  lifetime_.stop();
  closeLater_.stop();
  for (QTcpServer* server : {ipv4_.get(), ipv6_.get()}) {
    if (!server) continue;
    server->disconnect(this);
    server->close();
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) {
      // Must precede abort(), which can emit disconnected at once and would run the handler that
      // erases from readers_.
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
    }
  }
  // The handlers that would have removed these entries are disconnected by now.
  readers_.clear();
}

}  // namespace nerovik::signin
