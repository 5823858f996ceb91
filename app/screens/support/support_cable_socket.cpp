/*
 * Keeps one live event subscription over a WebSocket. start() opens the socket, a "welcome" frame
 * is answered with a subscribe command, and "confirm_subscription" makes the link count as
 * connected; event frames go to onEvent_. A lost socket, a silent one or a "disconnect" frame
 * leads to another attempt after a growing delay. closed_ rules all of this: after stop() or a
 * rejected subscription nothing reconnects until start() is called. socket_ names the current
 * attempt, and signals from any other are ignored.
 */
#include "app/screens/support/support_cable_socket.h"

#include <QWebSocket>
#include <array>

#include "app/screens/support/chat_addresses.h"

namespace nerovik::support {
namespace {

constexpr runtime::Millis kConnectLimit{15'000};
constexpr runtime::Millis kWatchdog{15'000};
constexpr runtime::Millis kPresence{60'000};

}  // namespace

SupportCableSocket::SupportCableSocket(const QString& baseUrl, QString pubsubToken,
                                       EventCallback onEvent, StateCallback onConnectionChanged)
    : url_(cableUrlFor(baseUrl)),
      origin_(baseUrl),
      pubsubToken_(std::move(pubsubToken)),
      onEvent_(std::move(onEvent)),
      onConnectionChanged_(std::move(onConnectionChanged)) {}

SupportCableSocket::~SupportCableSocket() {
  // Calls dropSocket() and not stop(), so the owner gets no state callback during destruction.
  closed_ = true;
  dropSocket();
}

int SupportCableSocket::backoffSeconds(int attempts) {
  static constexpr std::array<int, 6> kSeconds{2, 4, 8, 15, 30, 60};
  // The first attempts wait 2, 4 and 8 seconds; from the sixth on (attempts 5 or more) it stays at
  // 60.
  return kSeconds[static_cast<size_t>(std::clamp(attempts, 0, 5))];
}

std::string SupportCableSocket::identifier() const {
  const nlohmann::ordered_json channel = {{"channel", "RoomChannel"},
                                          {"pubsub_token", pubsubToken_.toStdString()}};
  return channel.dump();
}

void SupportCableSocket::start() {
  // A second start() leaves a running connection and its backoff count untouched.
  if (!closed_) return;
  closed_ = false;
  attempts_ = 0;
  connectNow();
}

void SupportCableSocket::stop() {
  // Set before teardown() so that a reconnect requested from the state callback is refused.
  closed_ = true;
  reconnect_.stop();
  teardown();
}

void SupportCableSocket::connectNow() {
  if (closed_ || connecting_ || open_) return;
  connecting_ = true;
  socket_ = new QWebSocket(origin_);
  QWebSocket* attempt = socket_;
  connect(attempt, &QWebSocket::connected, this, [this, attempt] {
    if (attempt == socket_) onOpened();
  });
  connect(attempt, &QWebSocket::textMessageReceived, this, [this, attempt](const QString& text) {
    if (attempt == socket_ && open_) onFrame(text);
  });
  connect(attempt, &QWebSocket::binaryMessageReceived, this, [this, attempt] {
    if (attempt == socket_ && open_) armWatchdog();
  });
  // One failure can raise both error and disconnected. The first clears or replaces socket_, so
  // the second no longer matches and just one reconnect is scheduled.
  const auto lost = [this, attempt] {
    if (attempt != socket_) return;
    if (open_) {
      restart();
    } else {
      connecting_ = false;
      connectLimit_.stop();
      dropSocket();
      scheduleReconnect();
    }
  };
  connect(attempt, &QWebSocket::disconnected, this, lost);
  connect(attempt, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, lost);
  connectLimit_.start(kConnectLimit, [this, attempt] {
    if (attempt != socket_ || open_) return;
    connecting_ = false;
    dropSocket();
    scheduleReconnect();
  });
  attempt->open(url_);
}

void SupportCableSocket::onOpened() {
  connecting_ = false;
  connectLimit_.stop();
  if (closed_) {
    dropSocket();
    return;
  }
  // Open means the socket works; the owner hears of a connection only once the subscription is
  // confirmed.
  open_ = true;
  armWatchdog();
}

void SupportCableSocket::onFrame(const QString& text) {
  // Comes before parsing, so even an unreadable frame counts as a sign of life.
  armWatchdog();
  const auto frame = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!frame.is_object()) return;
  const auto type = frame.find("type");
  if (type != frame.end() && type->is_string()) {
    const std::string kind = type->get<std::string>();
    if (kind == "welcome") {
      send({{"command", "subscribe"}, {"identifier", identifier()}});
      return;
    }
    if (kind == "ping") return;
    if (kind == "confirm_subscription") {
      // Reset here and not in onOpened(), so a server that accepts sockets but never confirms
      // still faces growing delays.
      attempts_ = 0;
      presence_.startRepeating(kPresence, [this] {
        // The data field is JSON dumped to a string inside the outer JSON, hence the inner dump().
        send({{"command", "message"},
              {"identifier", identifier()},
              {"data", nlohmann::ordered_json{{"action", "update_presence"}}.dump()}});
      });
      setConnected(true);
      return;
    }
    if (kind == "reject_subscription") {
      stop();
      return;
    }
    if (kind == "disconnect") {
      restart();
      return;
    }
  }
  const auto message = frame.find("message");
  if (message == frame.end() || !message->is_object()) return;
  const auto event = message->find("event");
  if (event == message->end() || !event->is_string()) return;
  const auto data = message->find("data");
  if (data == message->end() || !data->is_object()) return;
  onEvent_(QString::fromStdString(event->get<std::string>()), *data);
}

void SupportCableSocket::armWatchdog() {
  watchdog_.start(kWatchdog, [this] { restart(); });
}

void SupportCableSocket::teardown() {
  watchdog_.stop();
  presence_.stop();
  connectLimit_.stop();
  connecting_ = false;
  dropSocket();
  setConnected(false);
}

void SupportCableSocket::restart() {
  teardown();
  scheduleReconnect();
}

void SupportCableSocket::scheduleReconnect() {
  if (closed_) return;
  reconnect_.stop();
  // The delay is taken before counting up, so the first retry after a confirmed subscription waits
  // 2 seconds.
  const int seconds = backoffSeconds(attempts_);
  ++attempts_;
  reconnect_.start(runtime::Millis(seconds * 1000), [this] { connectNow(); });
}

void SupportCableSocket::send(const nlohmann::ordered_json& command) {
  if (!open_ || socket_ == nullptr) return;
  socket_->sendTextMessage(QString::fromStdString(command.dump()));
}

void SupportCableSocket::setConnected(bool subscribed) {
  // Repeated states are swallowed: attempts that fail before a subscription don't report a loss
  // again.
  if (subscribed == subscribed_) return;
  subscribed_ = subscribed;
  if (onConnectionChanged_) onConnectionChanged_(subscribed);
}

void SupportCableSocket::dropSocket() {
  open_ = false;
  // socket_ is cleared and the signals are cut before abort(), so closing can't call back into the
  // lost handler. deleteLater() is needed because this can run inside one of the socket's own
  // signals.
  QWebSocket* socket = std::exchange(socket_, nullptr);
  if (socket == nullptr) return;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

}  // namespace nerovik::support
