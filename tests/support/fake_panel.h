#pragma once
// The fake account panel (fake_panel.py on Debian's python3-aiohttp) on a free loopback port,
// started with the object and stopped when it goes away. Tests script answers per path and read
// back what the app sent; signed requests are checked with the shared secret.
#include <cstdint>
#include <string>

#include "support/netns.h"
#include "support/peer_process.h"

namespace nerovik::testing {

class FakePanel {
 public:
  // `script` is the path of fake_panel.py; `secret` the request-signing secret. With a
  // namespace, the panel runs inside it (and the caller talks to it from inside too).
  explicit FakePanel(const std::string& script, const std::string& secret = "",
                     const NetNamespace* ns = nullptr);
  FakePanel(const FakePanel&) = delete;
  FakePanel& operator=(const FakePanel&) = delete;

  bool Ready() const { return ready_; }
  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  // Scripts `path` (any method) with a JSON list of answers, e.g.
  // R"([{"status": 200, "body": {"data": 1}}, {"stall": true}])".
  void Script(const std::string& path, const std::string& answersJson,
              const std::string& method = "*");
  // An account for the built-in passport and user routes, which answer from the first account
  // on (see fake_panel.py): a JSON object with "email", "password" and optionally "info" and
  // "subscribe" (the data of those two answers).
  void AddAccount(const std::string& accountJson);
  // The recorded requests as a JSON list text.
  std::string Requests();
  void Reset();
  // One call of a control endpoint ("/__control/..."); the answer's body. The support chat's
  // fake (fake_chat.py) shares this control shape and has endpoints of its own.
  std::string Control(const std::string& method, const std::string& path, const std::string& body);

 private:
  uint16_t port_ = 0;
  PeerProcess process_;
  bool ready_ = false;
};

}  // namespace nerovik::testing
