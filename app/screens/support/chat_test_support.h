#pragma once
// What the support chat's end-to-end tests share: an app home with its stores, the fake chat
// service and readers of what it recorded.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/panel/panel_state.h"
#include "app/runtime/settle.h"
#include "app/screens/support/chat_identity.h"
#include "app/screens/support/chat_storage.h"
#include "app/screens/support/support_chat_controller.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::support::testing {

// The Qt application every test of the chat runs in.
struct QtApp {
  int argc = 1;
  char name[8] = "chat";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

inline const QString kWebsiteToken = QStringLiteral("site-token");

// One data directory of the app with the stores the chat keeps its state in; the secret store
// stands for the system's and outlives the app's objects.
struct ChatHome {
  QTemporaryDir dir;
  storage::PreferencesStore preferences{dir.path()};
  storage::BlobStore blobs{dir.path(), preferences};
  platform::secretstore::FakeSecretStore secrets;
  storage::CredentialStore credentials{preferences, secrets};

  ChatStorage storageFor(const QString& userKey) {
    return ChatStorage(credentials, preferences, blobs, kWebsiteToken, userKey);
  }
  std::string key(const QString& userKey, const char* suffix) {
    return storageFor(userKey).key(suffix);
  }
};

// The fake chat service on a free loopback port.
class FakeChat {
 public:
  FakeChat() : fake_(FAKE_CHAT_SCRIPT) {}
  bool Ready() const { return fake_.Ready(); }
  QString BaseUrl() const { return QString::fromStdString(fake_.BaseUrl()); }
  uint16_t Port() const { return fake_.Port(); }

  nlohmann::json Requests() { return nlohmann::json::parse(fake_.Requests()); }
  // The recorded requests of one method and path, oldest first.
  std::vector<nlohmann::json> RequestsTo(const std::string& method, const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& request : Requests())
      if (request["method"] == method && request["path"] == path) found.push_back(request);
    return found;
  }
  void Script(const std::string& path, const std::string& answers, const std::string& method) {
    fake_.Script(path, answers, method);
  }
  void SetState(const std::string& json) { fake_.Control("POST", "/__control/state", json); }
  void AddMessages(const nlohmann::json& list) {
    fake_.Control("POST", "/__control/messages", nlohmann::json{{"messages", list}}.dump());
  }
  void SendFrame(const std::string& frame) {
    fake_.Control("POST", "/__control/cable", R"({"frame": )" + frame + "}");
  }
  void DropSockets() { fake_.Control("POST", "/__control/cable", R"({"drop": true})"); }
  nlohmann::json Cable() {
    return nlohmann::json::parse(fake_.Control("GET", "/__control/cable", ""));
  }

 private:
  nerovik::testing::FakePanel fake_;
};

inline SupportChatSetup chatSetup(const QString& base, const QString& userKey = {},
                                  bool english = true) {
  SupportChatSetup setup;
  setup.baseUrl = base;
  setup.websiteToken = kWebsiteToken;
  setup.userKey = userKey;
  setup.english = english;
  setup.identity = [userKey, english] {
    panel::PanelState state;
    state.status =
        userKey.isEmpty() ? records::AuthStatus::loggedOut : records::AuthStatus::loggedIn;
    if (!userKey.isEmpty()) {
      state.user = panel::PanelUser{};
      state.user->email = userKey;
    }
    return chatIdentity(state, QStringLiteral("1.4.0"), english);
  };
  return setup;
}

inline bool runUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  return runtime::runUntil(done, limitMs);
}

}  // namespace nerovik::support::testing
