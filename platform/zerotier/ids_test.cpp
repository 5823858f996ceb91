// The ZeroTier texts of an outbound entry, and the identity rotation after a collision.
#include "platform/zerotier/ids.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/zerotier/state_store.h"

namespace platform::zerotier {
namespace {

TEST(ZeroTierIds, NetworkIds) {
  struct Case {
    std::string text;
    uint64_t want;  // 0: refused
  };
  // 0000000001000000 and 0000000000ffffff sit on either side of the controller rule: shifted right
  // by 24 they give 1 and 0. The 15- and 17-digit texts do the same for the length, and the final
  // "x" fails only at the last digit.
  const std::vector<Case> cases = {
      {"a1b2c3d4e5f60708", 0xa1b2c3d4e5f60708},
      {"A1B2C3D4E5F60708", 0xa1b2c3d4e5f60708},
      {"ff00000000000000", 0xff00000000000000},
      {"0000000001000000", 0x0000000001000000},
      {"0000000000ffffff", 0},
      {"0000000000000000", 0},
      {"a1b2c3d4e5f6070", 0},
      {"a1b2c3d4e5f607080", 0},
      {"a1b2c3d4e5f6070x", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    NetworkId id = 0;
    const std::string err = ParseNetworkId(c.text, id);
    if (c.want == 0) {
      EXPECT_EQ(err, "invalid ZeroTier network ID") << c.text;
    } else {
      EXPECT_EQ(err, "") << c.text;
      EXPECT_EQ(id, c.want) << c.text;
    }
  }
}

TEST(ZeroTierIds, NodeAddressesAndOrbits) {
  struct Case {
    std::string text;
    uint64_t want;  // 0: refused
  };
  const std::vector<Case> addresses = {
      {"43b2fb0633", 0x43b2fb0633},
      {"43B2FB0633", 0x43b2fb0633},
      {"fe00000001", 0xfe00000001},
      {"ff00000001", 0},
      {"0000000000", 0},
      {"12345", 0},
  };
  for (const Case& c : addresses) {
    NodeAddress address = 0;
    const std::string err = ParseNodeAddress(c.text, address);
    // A `want` of 0 can stand for "refused" because address 0 is itself refused.
    EXPECT_EQ(err, c.want ? "" : "invalid ZeroTier address") << c.text;
    if (c.want) {
      EXPECT_EQ(address, c.want) << c.text;
    }
  }
  // The value has only six significant digits, so this checks the padding to ten.
  EXPECT_EQ(NodeAddressText(0x0000fb0633), "0000fb0633");

  struct OrbitCase {
    std::string world, seed, error;
  };
  // The rows follow the order of ParseOrbit's checks: world digits, world zero, then seed. Seed
  // ff22334455 has the right length but the reserved first byte, and gets the same text as the
  // six-digit seed, not ParseNodeAddress's own.
  const std::vector<OrbitCase> orbits = {
      {"00000000deadbeef", "1122334455", ""},
      {"deadbeef", "1122334455", "ZeroTier orbit world must be a 16-digit hexadecimal ID"},
      {"0000000000000000", "1122334455", "invalid ZeroTier orbit world ID"},
      {"00000000deadbeef", "ff22334455", "ZeroTier orbit seed must be a 10-digit node ID"},
      {"00000000deadbeef", "112233", "ZeroTier orbit seed must be a 10-digit node ID"},
  };
  for (const OrbitCase& c : orbits) {
    uint64_t world = 0;
    NodeAddress seed = 0;
    EXPECT_EQ(ParseOrbit(c.world, c.seed, world, seed), c.error) << c.world << " " << c.seed;
  }
}

TEST(ZeroTierIds, Identities) {
  // As bytes, the public key is 64 times 0x00 and the private key 64 times 0xff.
  const std::string pub(128, '0'), priv(128, 'f');
  struct Case {
    std::string name, text, error;
    bool private_key;
  };
  // "short-key" loses two digits, so 126 remain where 128 are needed. "bad-private" keeps 128
  // characters but ends in "g", so it passes the length check and fails at the last byte.
  // "five-fields" is refused by the field count before its address is parsed.
  const std::vector<Case> cases = {
      {"full", "43b2fb0633:0:" + pub + ":" + priv, "", true},
      {"white-space", " \t43b2fb0633:0:" + pub + ":" + priv + "\n", "", true},
      {"public", "43b2fb0633:0:" + pub, "", false},
      {"two-fields", "43b2fb0633:0", "invalid ZeroTier identity text", false},
      {"five-fields", "43b2fb0633:0:" + pub + ":" + priv + ":x", "invalid ZeroTier identity text",
       false},
      {"reserved-address", "ff00000001:0:" + pub, "invalid ZeroTier address", false},
      {"type", "43b2fb0633:1:" + pub, "unsupported ZeroTier identity type", false},
      {"short-key", "43b2fb0633:0:" + pub.substr(2), "invalid ZeroTier identity public key", false},
      {"bad-private", "43b2fb0633:0:" + pub + ":" + priv.substr(1) + "g",
       "invalid ZeroTier identity private key", false},
  };
  for (const Case& c : cases) {
    Identity identity;
    EXPECT_EQ(ParseIdentity(c.text, identity), c.error) << c.name;
    // A refused text leaves the identity at its defaults, so there is nothing more to compare.
    if (!c.error.empty()) continue;
    EXPECT_EQ(identity.address, 0x43b2fb0633u) << c.name;
    EXPECT_EQ(identity.HasPrivateKey(), c.private_key) << c.name;
    EXPECT_EQ(identity.public_key[0], 0) << c.name;
    if (c.private_key) {
      // The last byte shows that decoding reached the end of the key.
      EXPECT_EQ(identity.private_key.back(), 0xff) << c.name;
    }
  }
}

TEST(ZeroTierIds, TcpFallbackModes) {
  EXPECT_EQ(ParseTcpFallbackMode(""), TcpFallbackMode::kAuto);
  EXPECT_EQ(ParseTcpFallbackMode("auto"), TcpFallbackMode::kAuto);
  EXPECT_EQ(ParseTcpFallbackMode("force"), TcpFallbackMode::kForce);
  EXPECT_EQ(ParseTcpFallbackMode("disable"), TcpFallbackMode::kDisable);
  // Neither case nor blanks are forgiven here, while ParseIdentity trims its text.
  for (const char* refused : {"Force", "AUTO", "off", " auto"})
    EXPECT_FALSE(ParseTcpFallbackMode(refused)) << refused;
  EXPECT_EQ(TcpFallbackModeText(TcpFallbackMode::kDisable), "disable");
}

// Objects in memory; a key listed in `failing` cannot be written.
class MemoryFS final : public StateFileSystem {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, unsigned> modes;
  // Compared with the whole key; left empty, it matches none of the keys this test writes.
  std::string failing;

  // The error text is how StateStore sees that an object is absent: Get then returns false and
  // Delete reports success without calling Remove.
  StateObject Open(const std::string& key) override {
    StateObject object;
    auto it = files.find(key);
    if (it == files.end())
      object.error = "open " + key + ": no such file";
    else
      object.bytes = it->second;
    return object;
  }
  std::string WriteFile(const std::string& key, const std::vector<uint8_t>& data,
                        unsigned mode) override {
    // Refused before the maps change, so a failed write leaves neither bytes nor a mode behind.
    if (key == failing) return "write " + key + ": no space";
    files[key] = data;
    modes[key] = mode;
    return {};
  }
  std::string Remove(const std::string& key) override {
    files.erase(key);
    return {};
  }
};

TEST(ZeroTierStateStore, RotatingACollidedIdentity) {
  struct Case {
    std::string name;
    bool stored;
    std::string failing;
    std::string error;
  };
  // In "save-fails" the text from WriteFile must come back unchanged through Put and
  // RotateIdentity; as the only failure it gets no line break. "nothing-stored" expects no error,
  // since there is nothing to copy and deleting absent objects succeeds.
  const std::vector<Case> cases = {
      {"stored", true, "", ""},
      {"nothing-stored", false, "", ""},
      {"save-fails", true, "identity.secret.saved_after_collision",
       "write identity.secret.saved_after_collision: no space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFS fs;
    fs.failing = c.failing;
    StateStore store(fs);
    if (c.stored) {
      // Works in "save-fails" too, because `failing` names only the key of the saved copy.
      ASSERT_EQ(store.Put("identity.secret", {1, 2, 3}), "");
      ASSERT_EQ(store.Put("identity.public", {1}), "");
      EXPECT_EQ(fs.modes["identity.secret"], 0600u);
    }
    EXPECT_EQ(RotateIdentity(store), c.error);
    // Expected in each row, even when the copy could not be written: a failed save does not stop
    // the deletions. count() is used because operator[] would insert the missing key.
    EXPECT_EQ(fs.files.count("identity.secret"), 0u);
    EXPECT_EQ(fs.files.count("identity.public"), 0u);
    // A copy exists only if there was a secret to read and its write succeeded.
    const bool saved = c.stored && c.failing.empty();
    EXPECT_EQ(fs.files.count("identity.secret.saved_after_collision"), saved ? 1u : 0u);
    if (saved) {
      EXPECT_EQ(fs.files["identity.secret.saved_after_collision"], (std::vector<uint8_t>{1, 2, 3}));
    }
  }
}

}  // namespace
}  // namespace platform::zerotier
