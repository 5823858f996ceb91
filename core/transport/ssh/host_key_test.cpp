#include "transport/ssh/host_key.h"

#include <gtest/gtest.h>

namespace tarsel::transport::ssh {
namespace {

// Keys as ssh-keygen writes them.
constexpr char kEd25519[] =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJL6GCo5j0bw66RoIzvZPN9+4FV64WsFDqe6iXO/TbpU";
constexpr char kEcdsa[] =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPEgIDG0xcyKS57zrbqCwXkCkcLjrTTKgCVnFO2zJG"
    "V0/4fjZjX5qdeG1vuzGk7ujJLCRywTNIFG/kQc9qwk/J0=";

TEST(SshHostKey, ParsesAuthorizedKeyLines) {
  struct Case {
    std::string text;
    std::string type;  // empty: refused
  };
  const std::string ed = kEd25519;
  const std::vector<Case> cases = {
      {ed, "ssh-ed25519"},
      {ed + " user@host", "ssh-ed25519"},
      {"  " + ed + "\tcomment with spaces  ", "ssh-ed25519"},
      {"# a comment\n\n" + ed + "\r\n", "ssh-ed25519"},
      {"no-pty,command=\"echo a b\" " + ed, "ssh-ed25519"},
      {kEcdsa, "ecdsa-sha2-nistp256"},
      {"", ""},
      {"ssh-ed25519", ""},
      {"ssh-ed25519 not*base64", ""},
      // The type named in the line differs from the encoded one.
      {"ssh-rsa " + ed.substr(12), ""},
      // One byte short of the key.
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJL6GCo5j0bw66RoIzvZPN9+4FV64WsFDqe6iXO/Tb=", ""},
      // The curve field does not match the type.
      {"ecdsa-sha2-nistp384 " + std::string(kEcdsa).substr(20), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = ParseAuthorizedKey(c.text);
    if (c.type.empty()) {
      EXPECT_FALSE(key.ok());
      continue;
    }
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(key->type, c.type);
    // The wire form round-trips to the line's first two fields.
    const std::string formatted = FormatHostKey(*key);
    EXPECT_NE(c.text.find(formatted), std::string::npos) << formatted;
  }
}

TEST(SshHostKey, WireKeyNeedsTheWholeLayout) {
  auto key = ParseAuthorizedKey(kEd25519);
  ASSERT_TRUE(key.ok());
  std::vector<uint8_t> wire = key->wire;
  EXPECT_EQ(*ParseWireKey(wire), "ssh-ed25519");
  wire.push_back(0);
  EXPECT_FALSE(ParseWireKey(wire).ok()) << "a trailing byte is accepted";
  wire.resize(10);
  EXPECT_FALSE(ParseWireKey(wire).ok()) << "a cut key is accepted";
  const std::vector<uint8_t> unknown = {0, 0, 0, 3, 'f', 'o', 'o'};
  EXPECT_FALSE(ParseWireKey(unknown).ok());
}

}  // namespace
}  // namespace tarsel::transport::ssh
