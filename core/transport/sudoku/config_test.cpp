#include "transport/sudoku/config.h"

#include <gtest/gtest.h>

namespace tarsel::transport::sudoku {
namespace {

ProtocolConfig Valid() {
  ProtocolConfig c;
  c.key = "k";
  c.table = *obfs::sudoku::NewTableWithCustom("k", "prefer_entropy", "");
  return c;
}

TEST(ConfigTest, ValidateReportsTheFirstFault) {
  struct Case {
    std::string name;
    std::function<void(ProtocolConfig&)> change;
    std::string error;
  } cases[] = {
      {"valid", [](ProtocolConfig&) {}, ""},
      {"no table", [](ProtocolConfig& c) { c.table = nullptr; },
       "table cannot be nil (or provide tables)"},
      {"nil entry",
       [](ProtocolConfig& c) {
         c.tables = {c.table, nullptr};
       },
       "tables[1] cannot be nil"},
      {"empty key", [](ProtocolConfig& c) { c.key = ""; }, "key cannot be empty"},
      // A blank key is as good as none: everything derived from it would be public.
      {"blank key", [](ProtocolConfig& c) { c.key = " \t "; }, "key cannot be empty"},
      {"aead case", [](ProtocolConfig& c) { c.aead_method = "AES-128-GCM"; },
       "invalid aead-method: AES-128-GCM, must be one of: aes-128-gcm, chacha20-poly1305, none"},
      {"aead empty", [](ProtocolConfig& c) { c.aead_method = ""; },
       "invalid aead-method: , must be one of: aes-128-gcm, chacha20-poly1305, none"},
      {"min", [](ProtocolConfig& c) { c.padding_min = -1; },
       "padding-min must be between 0 and 100, got -1"},
      {"max", [](ProtocolConfig& c) { c.padding_max = 101; },
       "padding-max must be between 0 and 100, got 101"},
      {"order",
       [](ProtocolConfig& c) {
         c.padding_min = 40;
         c.padding_max = 20;
       },
       "padding-max (20) must be >= padding-min (40)"},
      {"timeout", [](ProtocolConfig& c) { c.handshake_timeout_seconds = -1; },
       "handshake-timeout must be >= 0, got -1"},
      {"mode", [](ProtocolConfig& c) { c.http_mask_mode = "Tunnel"; },
       "invalid http-mask-mode: Tunnel, must be one of: legacy, stream, poll, auto, ws"},
      {"root ok", [](ProtocolConfig& c) { c.http_mask_path_root = "/edge/"; }, ""},
      {"root two", [](ProtocolConfig& c) { c.http_mask_path_root = "a/b"; },
       "invalid http-mask-path-root: must be a single path segment"},
      {"root char", [](ProtocolConfig& c) { c.http_mask_path_root = "a.b"; },
       "invalid http-mask-path-root: contains invalid character '.'"},
      {"mux", [](ProtocolConfig& c) { c.multiplex = "yes"; },
       "invalid multiplex: \"yes\", must be one of: off, auto, on"},
      {"mask mux",
       [](ProtocolConfig& c) {
         c.multiplex = "on";
         c.http_mask_multiplex = "x";
       },
       "invalid http-mask-multiplex: \"x\", must be one of: off, auto, on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolConfig cfg = Valid();
    c.change(cfg);
    EXPECT_EQ(cfg.Validate().text(), c.error);
  }
  ProtocolConfig odd = Valid();
  odd.multiplex = "on";
  odd.http_mask_multiplex = "x";
  EXPECT_EQ(odd.MultiplexMode(), "off");
  odd.http_mask_multiplex = " ";
  EXPECT_TRUE(odd.SessionMuxEnabled());
  ProtocolConfig client = Valid();
  EXPECT_EQ(client.ValidateClient().text(), "server address cannot be empty");
  client.server_address = "s:1";
  EXPECT_EQ(client.ValidateClient().text(), "target address cannot be empty");
}

TEST(ConfigTest, PaddingResolution) {
  struct Case {
    std::optional<int> min, max;
    std::pair<int, int> want;
  } cases[] = {{40, std::nullopt, {40, 40}},
               {std::nullopt, 5, {5, 5}},
               {40, 20, {40, 20}},
               {std::nullopt, std::nullopt, {10, 30}},
               {20, std::nullopt, {20, 30}}};
  for (const auto& c : cases)
    EXPECT_EQ(ResolvePadding(c.min, c.max), c.want);
}

// RFC 8032 section 7.1, test 1.
constexpr std::string_view kScalar =
    "7c2cac12e69be96ae9065065462385e8fcff2768d980c0a3a520f006904de90f";
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(ConfigTest, SeedsOfKeys) {
  std::string upper(kPublic);
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  std::string split = std::string(kScalar) + std::string(64, '0');
  struct Case {
    std::string key, seed;
  } cases[] = {
      {std::string(kPublic), std::string(kPublic)},
      {" " + upper + " ", std::string(kPublic)},
      // The split pair of a private key gives its public key: client and server agree.
      {split, std::string(kPublic)},
      // A lone 32-byte scalar is not read as a private key (it may decode as a point, and then
      // the two sides would differ): it stands for itself.
      {std::string(kScalar), std::string(kScalar)},
      {"  plain text  ", "plain text"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientAEADSeed(c.key), c.seed) << c.key;
    EXPECT_EQ(ServerAEADSeed(c.key), c.seed) << c.key;
  }
}

TEST(ConfigTest, TableSetsAndWords) {
  std::vector<std::string> patterns{"xpxvvpvv", "vxpvxvvp"};
  auto server = NewServerTablesWithCustomPatterns("seed", "prefer_entropy", "", patterns);
  ASSERT_TRUE(server) << server.error().text();
  ASSERT_EQ(server->size(), 3u);
  EXPECT_EQ((*server)[0]->layout.name, "entropy");
  EXPECT_EQ((*server)[1]->layout.name, "custom(xpxvvpvv)");
  EXPECT_EQ((*server)[2]->layout.name, "custom(vxpvxvvp)");
  auto ascii = NewServerTablesWithCustomPatterns("seed", "prefer_ascii", "", patterns);
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->size(), 2u);
  auto client = NewTablesWithCustomPatterns("seed", "prefer_entropy", "xpxvvpvv", {});
  ASSERT_TRUE(client);
  ASSERT_EQ(client->size(), 1u);
  EXPECT_EQ((*client)[0]->Hint(), (*server)[1]->Hint());

  EXPECT_EQ(*NormalizeTableType(" ASCII "), "prefer_ascii");
  EXPECT_EQ(NormalizeTableType("up_ascii").error().text(),
            "table-type must be prefer_ascii, prefer_entropy, up_ascii_down_entropy, or "
            "up_entropy_down_ascii");
  EXPECT_EQ(*NormalizeMultiplexMode(" ON "), "on");
  EXPECT_EQ(*NormalizeMultiplexMode(""), "off");
}

}  // namespace
}  // namespace tarsel::transport::sudoku
