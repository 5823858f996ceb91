#include "component/tls/fingerprint.h"

#include <openssl/rand.h>

#include <map>
#include <mutex>
#include <random>

#include "component/tls/handshake/codes.h"
#include "component/tls/preset/presets.h"
#include "log/log.h"

namespace tarsel::component::tls {

namespace {

const std::map<std::string, ClientHelloPreset, std::less<>>& Table() {
  static const auto table = [] {
    std::map<std::string, ClientHelloPreset, std::less<>> t = {
        {"chrome", {"Chrome", "133", {}, {}}},
        {"firefox", {"Firefox", "120", {}, {}}},
        {"safari", {"Safari", "16.0", {}, {}}},
        {"ios", {"iOS", "14", {}, {}}},
        {"android", {"Android", "11", {}, {}}},
        {"edge", {"Edge", "85", {}, {}}},
        {"360", {"360Browser", "7.5", {}, {}}},
        {"qq", {"QQBrowser", "11.1", {}, {}}},
        {"chrome120", {"Chrome", "120", {}, {}}},
        {"firefox120", {"Firefox", "120", {}, {}}},
        {"safari16", {"Safari", "16.0", {}, {}}},
        {"chrome_psk", {"Chrome", "100_PSK", {}, {}}},
        {"chrome_psk_shuffle", {"Chrome", "106", {}, {}}},
        {"chrome_padding_psk_shuffle", {"Chrome", "114_PSK", {}, {}}},
        {"chrome_pq", {"Chrome", "115_PQ", {}, {}}},
        {"chrome_pq_psk", {"Chrome", "115_PQ_PSK", {}, {}}},
        {"randomized", {"Randomized", "0", {}, {}}},
        {"random", {"", "", {}, {}}},
    };
    // One seed per process; TLS 1.3 always offered and the first key share never on P-256.
    uint64_t seed = 0;
    if (RAND_bytes(reinterpret_cast<uint8_t*>(&seed), sizeof(seed)) != 1)
      seed = std::random_device{}();
    preset::RandomizedWeights weights;
    weights.offer_tls13 = 1;
    weights.p256_first_share = 0;
    t["randomized"].Seed = seed;
    t["randomized"].Weights = weights;
    return t;
  }();
  return table;
}

// The run's preset for "random": Chrome 6, Safari 3, iOS 2, Firefox 1.
const ClientHelloPreset& RandomPreset() {
  static const ClientHelloPreset drawn = [] {
    static const char* kNames[] = {"chrome", "safari", "ios", "firefox"};
    std::discrete_distribution<int> pick({6, 3, 2, 1});
    std::random_device device;
    const char* name = kNames[pick(device)];
    log::Debugln("initial random HelloID:%s", name);
    return Table().at(name);
  }();
  return drawn;
}

}  // namespace

std::pair<ClientHelloPreset, bool> GetFingerprint(const std::string& name) {
  if (name.empty() || name == "none") return {{}, false};
  if (name == "random") {
    const ClientHelloPreset& p = RandomPreset();
    log::Debugln("use initial random HelloID:%s", p.Client);
    return {p, true};
  }
  auto it = Table().find(name);
  if (it == Table().end()) {
    log::Warnln("wrong clientFingerprint:%s", name);
    return {{}, false};
  }
  log::Debugln("use specified fingerprint:%s", it->second.Client);
  return {it->second, true};
}

Result<handshake::HelloLayout> HelloLayoutOf(const ClientHelloPreset& p) {
  if (p.Client == "Randomized") {
    return preset::RandomizedLayout(p.Seed.value_or(0),
                                    p.Weights.value_or(preset::RandomizedWeights{}));
  }
  if (auto layout = preset::FindPreset(p.Client, p.Version)) return *layout;
  return Errorf("tls: no ClientHello preset for %s %s", p.Client, p.Version);
}

Result<std::shared_ptr<engine::Conn>> UClient(common::net::conn::ConnPtr c, ca::TLSConfigPtr config,
                                              const ClientHelloPreset& preset) {
  auto layout = HelloLayoutOf(preset);
  if (!layout) return layout.error();
  return engine::Client(std::move(c), std::move(config), std::move(*layout));
}

Error BuildWebsocketHandshakeState(engine::Conn& conn) {
  return conn.EditHello([](handshake::HelloLayout& layout) {
    // The layout's list now wins over the configuration's.
    layout.alpn_fixed = true;
    for (auto& e : layout.extensions) {
      if (e.type == handshake::extension::kAlpn) {
        e.protocols = {"http/1.1"};
        return;
      }
    }
    handshake::ExtensionLayout alpn;
    alpn.type = handshake::extension::kAlpn;
    alpn.protocols = {"http/1.1"};
    // At the end, but before a pre_shared_key, which must stay last.
    auto at = layout.extensions.end();
    if (!layout.extensions.empty() &&
        layout.extensions.back().type == handshake::extension::kPreSharedKey)
      --at;
    layout.extensions.insert(at, std::move(alpn));
  });
}

Error BuildRemovedX25519MLKEM768HandshakeState(engine::Conn& conn) {
  return conn.EditHello([](handshake::HelloLayout& layout) {
    for (auto& e : layout.extensions) {
      if (e.type == handshake::extension::kSupportedGroups ||
          e.type == handshake::extension::kKeyShare)
        std::erase(e.values, handshake::group::kX25519MLKEM768);
    }
  });
}

}  // namespace tarsel::component::tls
