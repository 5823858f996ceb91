// The fingerprint names: which are found, the run's random draw, the randomized seed, and that
// every name leads to a ClientHello layout.
#include "component/tls/fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "component/tls/handshake/codes.h"

namespace tarsel::component::tls {
namespace {

TEST(Fingerprint, NamesAndTheirPresets) {
  struct Case {
    const char* name;
    bool found;
    const char* client;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"chrome", true, "Chrome", "133"},
      {"firefox", true, "Firefox", "120"},
      {"firefox120", true, "Firefox", "120"},
      {"safari16", true, "Safari", "16.0"},
      {"chrome_psk_shuffle", true, "Chrome", "106"},
      {"chrome_pq_psk", true, "Chrome", "115_PQ_PSK"},
      {"360", true, "360Browser", "7.5"},
      {"randomized", true, "Randomized", "0"},
      {"Chrome", false, "", ""},
      {"none", false, "", ""},
      {"", false, "", ""},
      {"chrome133", false, "", ""},
  };
  for (const auto& c : cases) {
    auto [preset, found] = GetFingerprint(c.name);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(preset.Client, c.client) << c.name;
    EXPECT_EQ(preset.Version, c.version) << c.name;
  }
}

TEST(Fingerprint, RandomIsDrawnOncePerRunAndRandomizedKeepsItsSeed) {
  auto first = GetFingerprint("random");
  auto second = GetFingerprint("random");
  ASSERT_TRUE(first.second && second.second);
  EXPECT_EQ(first.first.Client, second.first.Client);
  const std::set<std::pair<std::string, std::string>> allowed = {
      {"Chrome", "133"}, {"Safari", "16.0"}, {"iOS", "14"}, {"Firefox", "120"}};
  EXPECT_TRUE(allowed.count({first.first.Client, first.first.Version})) << first.first.Client;

  auto a = GetFingerprint("randomized").first;
  auto b = GetFingerprint("randomized").first;
  ASSERT_TRUE(a.Seed && b.Seed && a.Weights);
  EXPECT_EQ(*a.Seed, *b.Seed);
  EXPECT_EQ(a.Weights->offer_tls13, 1);
  EXPECT_EQ(a.Weights->p256_first_share, 0);
}

TEST(Fingerprint, EveryNameHasALayout) {
  for (const char* name :
       {"chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "chrome120",
        "firefox120", "safari16", "chrome_psk", "chrome_psk_shuffle", "chrome_padding_psk_shuffle",
        "chrome_pq", "chrome_pq_psk", "randomized", "random"}) {
    auto [preset, found] = GetFingerprint(name);
    ASSERT_TRUE(found) << name;
    EXPECT_TRUE(HelloLayoutOf(preset).ok()) << name;
  }
}

// The two ClientHello edits, read back from the hello each connection sends.
TEST(Fingerprint, WebsocketAndRemovedHybridEdits) {
  struct Case {
    const char* name;
    bool websocket;
    std::vector<std::string> alpn;
  };
  for (const Case& c :
       {Case{"chrome", true, {"http/1.1"}}, Case{"chrome", false, {"h2", "http/1.1"}},
        Case{"android", true, {"http/1.1"}}}) {
    SCOPED_TRACE(std::string(c.name) + (c.websocket ? " websocket" : " without hybrid"));
    auto config = std::make_shared<ca::TLSConfig>();
    config->ServerName = "example.com";
    config->NextProtos = {"h2", "http/1.1"};
    auto layout = HelloLayoutOf(GetFingerprint(c.name).first);
    ASSERT_TRUE(layout.ok());
    // An unused stream: the edits and the hello happen before any byte moves.
    auto conn = engine::Client(nullptr, config, *layout);
    Error err = c.websocket ? BuildWebsocketHandshakeState(*conn)
                            : BuildRemovedX25519MLKEM768HandshakeState(*conn);
    ASSERT_FALSE(err);
    handshake::ClientHandshake probe(config, conn->State().Layout());
    ASSERT_FALSE(probe.Start());
    const handshake::ClientHello* hello = probe.Hello();
    EXPECT_EQ(hello->Alpn(), c.alpn);
    const auto groups = hello->OfferedGroups();
    EXPECT_EQ(std::count(groups.begin(), groups.end(), handshake::group::kX25519MLKEM768),
              c.websocket && std::string(c.name) == "chrome" ? 1 : 0);
    EXPECT_EQ(hello->ShareFor(handshake::group::kX25519MLKEM768) != nullptr,
              c.websocket && std::string(c.name) == "chrome");
  }
}

}  // namespace
}  // namespace tarsel::component::tls
