#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/runtime/timer.h"

class QWebSocket;

namespace nerovik::support {

// The chat service's live events: one web socket to "<base>/cable" speaking the Action Cable
// JSON protocol, subscribed to "RoomChannel" with the contact's pubsub token. Every wait (the
// 15 s connect limit and watchdog, the 60 s presence, the back-off) runs on the app clock.
class SupportCableSocket : public QObject {
  Q_OBJECT

 public:
  using EventCallback = std::function<void(const QString& event, const nlohmann::json& data)>;
  using StateCallback = std::function<void(bool subscribed)>;

  SupportCableSocket(const QString& baseUrl, QString pubsubToken, EventCallback onEvent,
                     StateCallback onConnectionChanged);
  ~SupportCableSocket() override;

  // Opens the socket (attempts back to 0); nothing when already started.
  void start();
  // Closes it for good: no reconnect until started again.
  void stop();

  bool subscribed() const { return subscribed_; }
  bool closed() const { return closed_; }
  // A connection attempt is under way.
  bool connecting() const { return connecting_; }
  const QUrl& url() const { return url_; }
  // The JSON text the channel is named by in every command.
  std::string identifier() const;

  // What a received frame does (also reached directly by the fuzz target).
  void onFrame(const QString& text);

  // Seconds waited before the next connection after `attempts` failed ones: 2, 4, 8, 15, 30,
  // then 60.
  static int backoffSeconds(int attempts);

 private:
  void connectNow();
  void onOpened();
  void armWatchdog();
  void teardown();
  void restart();
  void scheduleReconnect();
  void send(const nlohmann::ordered_json& command);
  void setConnected(bool subscribed);
  void dropSocket();

  QUrl url_;
  QString origin_;
  QString pubsubToken_;
  EventCallback onEvent_;
  StateCallback onConnectionChanged_;

  QWebSocket* socket_ = nullptr;  // the attempt or the open socket; deleted later
  bool open_ = false;
  bool connecting_ = false;
  bool closed_ = true;
  bool subscribed_ = false;
  int attempts_ = 0;
  runtime::Timer connectLimit_;
  runtime::Timer watchdog_;
  runtime::Timer presence_;
  runtime::Timer reconnect_;
};

}  // namespace nerovik::support
