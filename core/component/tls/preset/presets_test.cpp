// The browser presets: every file reads, and the ClientHellos of Chrome 133, Chrome 120 and
// Firefox 120 are pinned byte for byte by golden templates (random values masked as ".."),
// built with fixed draws. NV_UPDATE_GOLDEN=1 rewrites the templates instead of comparing.
#include "component/tls/preset/presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "component/tls/handshake/client_hello.h"
#include "component/tls/handshake/codes.h"
#include "component/tls/preset/randomized.h"

namespace tarsel::component::tls::preset {
namespace {

namespace hs = handshake;
using hs::Bytes;

std::filesystem::path TestData(const std::string& name) {
  // ctest runs in the source directory; a run by hand from the build directory finds the
  // files through this source file's path.
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path() / "testdata";
  if (std::filesystem::exists(here)) return here / name;
  return std::filesystem::path("testdata") / name;
}

hs::HelloRandom FixedDraws(const hs::HelloLayout& layout) {
  hs::HelloRandom d;
  d.random = Bytes(32, 0x11);
  d.session_id = layout.session_id ? Bytes(32, 0x22) : Bytes{};
  d.grease_cipher = 0x1a1a;
  d.grease_group = 0x2a2a;
  d.grease_extension1 = 0x3a3a;
  d.grease_extension2 = 0x4a4a;
  d.grease_version = 0x5a5a;
  for (size_t i = 0; i < layout.extensions.size(); ++i)
    d.order.push_back(i);
  hs::WireWriter w(d.grease_ech);
  w.U8(0);
  w.U16(1);
  w.U16(1);
  w.U8(0x33);
  w.PutVector(2, Bytes(32, 0x44));
  w.PutVector(2, Bytes(144, 0x55));
  return d;
}

// Marks the key share values (fresh per connection) in a ClientHello as masked.
std::vector<bool> MaskKeyShares(const Bytes& hello) {
  std::vector<bool> mask(hello.size(), false);
  hs::WireReader r(std::span<const uint8_t>(hello).subspan(4));
  std::span<const uint8_t> skip;
  Bytes ignore;
  r.Take(2 + 32, skip);
  r.VectorBytes(1, ignore);
  r.VectorBytes(2, ignore);
  r.VectorBytes(1, ignore);
  hs::WireReader exts({});
  r.Vector(2, exts);
  while (!exts.Empty() && exts.Ok()) {
    uint16_t type = 0;
    hs::WireReader body({});
    if (!exts.U16(type) || !exts.Vector(2, body)) break;
    if (type != hs::extension::kKeyShare) continue;
    hs::WireReader list({});
    body.Vector(2, list);
    while (!list.Empty() && list.Ok()) {
      uint16_t group = 0;
      std::span<const uint8_t> key;
      uint16_t len = 0;
      list.U16(group);
      list.U16(len);
      list.Take(len, key);
      if (len > 1) {
        const size_t at = static_cast<size_t>(key.data() - hello.data());
        for (size_t i = 0; i < len; ++i)
          mask[at + i] = true;
      }
    }
  }
  return mask;
}

std::string Template(const Bytes& hello) {
  const std::vector<bool> mask = MaskKeyShares(hello);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < hello.size(); ++i) {
    if (mask[i]) {
      out += "..";
    } else {
      out += digits[hello[i] >> 4];
      out += digits[hello[i] & 15];
    }
    out += (i % 32 == 31) ? '\n' : (i % 4 == 3 ? ' ' : '\0');
  }
  std::erase(out, '\0');
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

TEST(Presets, EveryFileReadsAndNamesAClientVersionOnce) {
  const auto& all = AllPresets();
  EXPECT_EQ(all.size(), 14u);
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j)
      EXPECT_FALSE(all[i].client == all[j].client && all[i].version == all[j].version)
          << all[i].client << " " << all[i].version;
    // Each builds into a ClientHello.
    auto hello =
        hs::ClientHello::Make(all[i].layout, hs::DrawHelloRandom(all[i].layout), "example.com", {});
    ASSERT_TRUE(hello.ok()) << all[i].client << " " << all[i].version;
    EXPECT_GT(hello->Marshal().size(), 100u);
  }
}

TEST(Presets, ParserNamesTheLineOfAFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"client A\nversion 1\nsuites 1301\nextension nonsense\n",
       "preset line 4: unknown extension nonsense"},
      {"client A\nversion 1\nsuites 13011\n", "preset line 3: bad cipher suite 13011"},
      {"client A\nversion 1\nsuites 1301\nextension server_name x\n",
       "preset line 4: server_name takes no arguments"},
      {"client A\nversion 1\nsuites 1301\nshuffle maybe\n",
       "preset line 4: shuffle takes yes or no"},
      {"client A\nsuites 1301\n", "preset: client or version missing"},
  };
  for (const auto& c : cases) {
    auto p = ParsePreset(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().text(), c.error);
  }
}

TEST(Presets, GoldenTemplates) {
  const bool update = std::getenv("NV_UPDATE_GOLDEN") != nullptr;
  struct Case {
    const char* client;
    const char* version;
    const char* file;
  };
  for (const Case& c :
       {Case{"Chrome", "133", "chrome_133.golden"}, Case{"Chrome", "120", "chrome_120.golden"},
        Case{"Firefox", "120", "firefox_120.golden"},
        Case{"Safari", "16.0", "safari_16.0.golden"}}) {
    SCOPED_TRACE(c.file);
    auto layout = FindPreset(c.client, c.version);
    ASSERT_TRUE(layout);
    auto hello = hs::ClientHello::Make(*layout, FixedDraws(*layout), "example.com", {});
    ASSERT_TRUE(hello.ok());
    const std::string got = Template(hello->Marshal());
    if (update) {
      std::ofstream(TestData(c.file)) << got;
      continue;
    }
    std::ifstream in(TestData(c.file));
    ASSERT_TRUE(in) << TestData(c.file);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str());
  }
}

// Chrome's order changes per connection, but GREASE stays first and last and padding and the
// PSK keep their places; the drawn values are real GREASE values.
TEST(Presets, ShuffledOrderKeepsTheFixedPlaces) {
  auto layout = FindPreset("Chrome", "133");
  ASSERT_TRUE(layout);
  std::set<std::vector<size_t>> orders;
  for (int i = 0; i < 40; ++i) {
    hs::HelloRandom d = hs::DrawHelloRandom(*layout);
    orders.insert(d.order);
    const auto& ext = layout->extensions;
    EXPECT_EQ(ext[d.order.front()].type, hs::kGrease);
    EXPECT_EQ(ext[d.order[d.order.size() - 3]].type, hs::kGrease);
    EXPECT_EQ(ext[d.order[d.order.size() - 2]].type, hs::extension::kPadding);
    EXPECT_EQ(ext[d.order.back()].type, hs::extension::kPreSharedKey);
    for (uint16_t g : {d.grease_cipher, d.grease_group, d.grease_extension1, d.grease_extension2,
                       d.grease_version})
      EXPECT_TRUE(hs::IsGrease(g)) << g;
    EXPECT_NE(d.grease_extension1, d.grease_extension2);
  }
  EXPECT_GT(orders.size(), 30u);
}

// BoringSSL's padding: a message of 256 to 511 bytes becomes 512 (or 1 byte of padding when
// fewer than 5 are missing); longer or shorter ones get none.
TEST(Presets, PaddingFillsTo512Bytes) {
  auto layout = FindPreset("Chrome", "100_PSK");
  ASSERT_TRUE(layout);
  hs::HelloLayout unpadded_layout = *layout;
  std::erase_if(unpadded_layout.extensions,
                [](const hs::ExtensionLayout& e) { return e.type == hs::extension::kPadding; });
  for (size_t name_len = 1; name_len < 250; name_len += 7) {
    SCOPED_TRACE(name_len);
    const std::string name(name_len, 'a');
    auto padded = hs::ClientHello::Make(*layout, FixedDraws(*layout), name, {});
    auto bare = hs::ClientHello::Make(unpadded_layout, FixedDraws(unpadded_layout), name, {});
    ASSERT_TRUE(padded.ok() && bare.ok());
    const size_t u = bare->Marshal().size();
    const size_t expected = u > 0xff && u < 0x200 ? std::max<size_t>(512, u + 5) : u;
    EXPECT_EQ(padded->Marshal().size(), expected);
  }
}

TEST(Presets, RandomizedIsFixedBySeed) {
  RandomizedWeights w;
  w.offer_tls13 = 1;
  w.p256_first_share = 0;
  for (uint64_t seed : {1u, 2u, 3u, 99u}) {
    const hs::HelloLayout a = RandomizedLayout(seed, w);
    const hs::HelloLayout b = RandomizedLayout(seed, w);
    auto ha = hs::ClientHello::Make(a, FixedDraws(a), "example.com", {});
    auto hb = hs::ClientHello::Make(b, FixedDraws(b), "example.com", {});
    EXPECT_EQ(Template(ha->Marshal()), Template(hb->Marshal()));
    EXPECT_TRUE(ha->OffersVersion(hs::version::kTls13));
    EXPECT_EQ(ha->Shares().front()->Group(), hs::group::kX25519);
  }
  EXPECT_NE(Template(hs::ClientHello::Make(RandomizedLayout(1, w),
                                           FixedDraws(RandomizedLayout(1, w)), "example.com", {})
                         ->Marshal()),
            Template(hs::ClientHello::Make(RandomizedLayout(2, w),
                                           FixedDraws(RandomizedLayout(2, w)), "example.com", {})
                         ->Marshal()));
}

}  // namespace
}  // namespace tarsel::component::tls::preset
