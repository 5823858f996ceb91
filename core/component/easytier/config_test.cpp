/*
 * Checks the configuration from settings to finished TOML text: which settings are refused and
 * with what message, how a peer entry splits into a dial URI and a key, which lines the document
 * holds, and how the two required flags are forced into a text. The table tests for validation and
 * rendering start from one valid Config and let a lambda change a field or two, so each row shows
 * the setting that matters. The last test joins rendering and flag forcing and has Python's
 * tomllib parse the result. It needs python3 and writes to the temporary directory, while the
 * others work in memory.
 */
#include "component/easytier/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "component/easytier/required_flags.h"

namespace tarsel::component::easytier {
namespace {

// About the smallest Config that validates: a network name and one peer. The peer is needed
// because neither a listener nor no-listener is set here, and a node with no peers would then be
// refused.
Config WithPeer() {
  Config c;
  c.NetworkName = "office";
  c.Peers = {"tcp://10.0.0.2:11010"};
  return c;
}

TEST(EasyTierConfig, ValidationErrors) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they change
    // the Config through their argument alone.
    void (*edit)(Config&);
    const char* error;  // "" for valid
  };
  // Error texts are compared in full, so their wording is part of what is tested. The index in
  // "peers[n]" counts from zero: the blank entry pushed behind the peer from WithPeer is reported
  // as peers[1], while rows that replace the whole list report peers[0].
  const Case cases[] = {
      {"blank network name", [](Config& c) { c.NetworkName = "  "; },
       "easytier: network-name is required"},
      {"no-listener with listeners",
       [](Config& c) {
         // The peer from WithPeer stays in place, so the clash between these two settings is the
         // one thing wrong with this Config.
         c.NoListener = true;
         c.Listeners = {"tcp://0.0.0.0:1"};
       },
       "easytier: no-listener cannot be combined with listeners"},
      {"neither peers nor listeners", [](Config& c) { c.Peers.clear(); },
       "easytier: peers is required when listeners are empty; implicit public.easytier.cn is "
       "disabled"},
      {"no-listener true and no peers",
       [](Config& c) {
         // Without a listener the node could only dial out, and there is nobody to dial. The
         // message is the same as when no-listener is unset.
         c.Peers.clear();
         c.NoListener = true;
       },
       "easytier: peers is required when listeners are empty; implicit public.easytier.cn is "
       "disabled"},
      {"no-listener false gives the default listener",
       [](Config& c) {
         // An explicit false differs from unset: it brings in kDefaultListener, so a node without
         // peers is valid here although the unset case above is refused.
         c.Peers.clear();
         c.NoListener = false;
       },
       ""},
      {"listeners without peers",
       [](Config& c) {
         // One listed listener is enough to do without peers, even one whose URI leaves the host
         // empty.
         c.Peers = {};
         c.Listeners = {"udp://:1"};
       },
       ""},
      {"blank peer", [](Config& c) { c.Peers.push_back(" "); },
       "easytier: peers[1]: uri is required"},
      {"peer with a broken escape", [](Config& c) { c.Peers = {"tcp://h:1/%zz"}; },
       "easytier: peers[0]: invalid uri: parse \"tcp://h:1/%zz\": invalid URL escape \"%zz\""},
      {"peer with a port that is not a number", [](Config& c) { c.Peers = {"tcp://h:1x"}; },
       "easytier: peers[0]: invalid uri: parse \"tcp://h:1x\": invalid port \":1x\" after host"},
      {"peer with an IPv6 host and a bad port", [](Config& c) { c.Peers = {"udp://[::1]:p/x"}; },
       "easytier: peers[0]: invalid uri: parse \"udp://[::1]:p/x\": invalid port \":p\" after "
       "host"},
      {"peer with user, IPv6 host and port", [](Config& c) { c.Peers = {"wss://u:pw@[::1]:443/"}; },
       ""},
      {"peer without a scheme", [](Config& c) { c.Peers = {":11010"}; },
       "easytier: peers[0]: invalid uri: parse \":11010\": missing protocol scheme"},
      {"peer with a control character", [](Config& c) { c.Peers = {"tcp://h:1\x7f"}; },
       "easytier: peers[0]: invalid uri: parse \"tcp://h:1\\x7f\": net/url: invalid control "
       "character in URL"},
      {"peer with a broken query name", [](Config& c) { c.Peers = {"tcp://h:1?a%z=1"}; },
       "easytier: peers[0]: invalid uri query: invalid URL escape \"%z\""},
      {"peer with a broken key", [](Config& c) { c.Peers = {"tcp://h:1?peer-public-key=%g1"}; },
       "easytier: peers[0]: invalid peer-public-key: invalid URL escape \"%g1\""},
      {"public key alone", [](Config& c) { c.LocalPublicKey = "pub"; },
       "easytier: local-public-key requires local-private-key"},
      {"secure mode off with a private key",
       [](Config& c) {
         // The false has to be explicit to cause the error. Left unset, the private key would turn
         // secure mode on instead, as RenderedChoices checks.
         c.SecureMode = false;
         c.LocalPrivateKey = "priv";
       },
       "easytier: local keys and peer-public-key require secure-mode"},
      {"secure mode off with a peer key",
       [](Config& c) {
         c.SecureMode = false;
         // The underscore spelling of the parameter counts as a peer key too, so it contradicts
         // secure mode just as a local key does.
         c.Peers = {"tcp://h:1?peer_public_key=k"};
       },
       "easytier: local keys and peer-public-key require secure-mode"},
      {"secure mode off without material", [](Config& c) { c.SecureMode = false; }, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Each row gets a fresh Config, so that an edit cannot leak into the rows after it.
    Config c = WithPeer();
    tc.edit(c);
    Error err = c.ValidateStructured();
    EXPECT_EQ(err ? err.text() : "", tc.error);
    // Rendering has to report the same text as ValidateStructured, so a caller that only renders
    // still learns of a bad setting. For a valid row both sides are the empty string.
    auto rendered = c.RenderTOML();
    EXPECT_EQ(rendered ? "" : rendered.error().text(), tc.error);
  }
}

TEST(EasyTierConfig, PeerEntries) {
  struct Case {
    const char* entry;
    Peer want;
  };
  // The key is percent-decoded, "ab%2Bcd" giving "ab+cd", but a bare plus stays a plus and does
  // not become a blank as in form decoding. Both spellings of the parameter are taken out and the
  // last one wins. What remains of the query is kept byte for byte, "a=%41&&b" with its escape and
  // its empty part, and the question mark goes when nothing remains.
  const Case cases[] = {
      {"tcp://10.0.0.2:11010?peer-public-key=ab%2Bcd&x=1", {"tcp://10.0.0.2:11010?x=1", "ab+cd"}},
      {"tcp://h:1?peer-public-key=a+b", {"tcp://h:1", "a+b"}},
      {"tcp://h:1?peer_public_key=first&y=2&peer-public-key=last", {"tcp://h:1?y=2", "last"}},
      {"  udp://h:2?a=%41&&b  ", {"udp://h:2?a=%41&&b", ""}},
      {"wss://h:3/path#frag", {"wss://h:3/path#frag", ""}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.entry);
    auto peer = ParsePeerURI(tc.entry);
    // An ASSERT leaves the whole test at the first failure, which keeps the next line from
    // dereferencing a failed result.
    ASSERT_TRUE(peer) << peer.error().text();
    EXPECT_EQ(*peer, tc.want);
  }
}

// Compares the whole document, so the order of keys and tables and the empty lines between them
// are fixed as well. The top-level keys have to come before the first table header, since TOML
// would otherwise count them as part of that table.
TEST(EasyTierConfig, RendersTheDocument) {
  Config c = WithPeer();
  c.InstanceName = "office-node";
  c.Hostname = "web";
  c.IPv4 = "10.144.0.5/24";
  c.MappedListeners = {"tcp://1.2.3.4:11010"};
  c.ExitNodes = {"10.144.0.1"};
  c.ProxyNetworks = {"192.168.1.0/24", "192.168.2.0/24"};
  // The first peer carries a key, which moves to its own line in decoded form and leaves the URI
  // without a query. The second has none, so its table holds only the URI.
  c.Peers = {"tcp://10.0.0.2:11010?peer-public-key=ab%2Bcd", "udp://10.0.0.3:11010"};
  c.NetworkSecret = "s\"<&>";
  // SecureMode stays unset, yet the document has an enabled secure_mode table: this key, or the
  // key of the first peer, is enough to turn it on.
  c.LocalPrivateKey = "priv";
  c.AcceptDNS = true;
  // A flag set to false is written as false. Only an unset one leaves no line.
  c.EnableEncryption = false;
  c.EncryptionAlgorithm = "aes-gcm";
  // Set before LatencyFirst but written after it: the order of the lines comes from the renderer,
  // not from the order of assignment.
  c.DisableQUICInput = true;
  c.LatencyFirst = false;
  c.MTU = 1400;
  // Written as it stands, with its capital letter and trailing dot; the renderer does not
  // normalise the zone.
  c.TLDDNSZone = "Corp.";
  auto toml = c.RenderTOML();
  ASSERT_TRUE(toml) << toml.error().text();
  // The no_tun and bind_device lines are expected although this test never calls
  // ApplyRequiredFlags itself, so the text from RenderTOML must already hold them.
  EXPECT_EQ(*toml,
            "instance_name = \"office-node\"\n"
            "hostname = \"web\"\n"
            "ipv4 = \"10.144.0.5/24\"\n"
            "listeners = []\n"
            "mapped_listeners = [\"tcp://1.2.3.4:11010\"]\n"
            "exit_nodes = [\"10.144.0.1\"]\n"
            "\n[network_identity]\n"
            "network_name = \"office\"\n"
            "network_secret = \"s\\\"\\u003c\\u0026\\u003e\"\n"
            "\n[secure_mode]\n"
            "enabled = true\n"
            "local_private_key = \"priv\"\n"
            "\n[[peer]]\n"
            "uri = \"tcp://10.0.0.2:11010\"\n"
            "peer_public_key = \"ab+cd\"\n"
            "\n[[peer]]\n"
            "uri = \"udp://10.0.0.3:11010\"\n"
            "\n[[proxy_network]]\n"
            "cidr = \"192.168.1.0/24\"\n"
            "\n[[proxy_network]]\n"
            "cidr = \"192.168.2.0/24\"\n"
            "\n[flags]\n"
            "no_tun = true\n"
            "bind_device = false\n"
            "accept_dns = true\n"
            "enable_encryption = false\n"
            "encryption_algorithm = \"aes-gcm\"\n"
            "latency_first = false\n"
            "disable_quic_input = true\n"
            "mtu = 1400\n"
            "tld_dns_zone = \"Corp.\"\n");
}

TEST(EasyTierConfig, RenderedChoices) {
  struct Case {
    const char* what;
    void (*edit)(Config&);
    const char* present;  // a line the document holds
    const char* absent;   // a line it must not hold ("" for none)
  };
  const Case cases[] = {
      {"blank IPv4 asks for DHCP", [](Config& c) { c.IPv4 = " "; }, "dhcp = true\n", "ipv4 ="},
      {"DHCP beside an address",
       [](Config& c) {
         // A fixed address does not suppress DHCP that was asked for, so both lines are written.
         // With the address alone there is no dhcp line at all, not even a false one.
         c.IPv4 = "10.1.1.1";
         c.DHCP = true;
       },
       "ipv4 = \"10.1.1.1\"\ndhcp = true\n", ""},
      {"address without DHCP", [](Config& c) { c.IPv4 = "10.1.1.1"; }, "ipv4 = \"10.1.1.1\"\n",
       "dhcp"},
      {"peers and no listeners", [](Config&) {}, "listeners = []\n", "mapped_listeners"},
      {"no-listener false", [](Config& c) { c.NoListener = false; },
       "listeners = [\"tcp://0.0.0.0:11010\"]\n", ""},
      {"no-listener true", [](Config& c) { c.NoListener = true; }, "listeners = []\n", ""},
      {"listeners listed",
       [](Config& c) {
         // The listeners keep the order in which they were given.
         c.Listeners = {"tcp://a:1", "udp://b:2"};
       },
       "listeners = [\"tcp://a:1\", \"udp://b:2\"]\n", ""},
      {"private key alone turns secure mode on", [](Config& c) { c.LocalPrivateKey = "k"; },
       "[secure_mode]\nenabled = true\nlocal_private_key = \"k\"\n", "local_public_key"},
      {"peer key turns secure mode on",
       [](Config& c) { c.Peers = {"tcp://h:1?peer-public-key=p"}; },
       "[secure_mode]\nenabled = true\n\n[[peer]]", "local_private_key"},
      {"secure mode on without keys", [](Config& c) { c.SecureMode = true; },
       "[secure_mode]\nenabled = true\n\n", ""},
      {"no secure mode by default", [](Config&) {}, "network_secret = \"\"\n", "secure_mode"},
      {"MTU 0", [](Config& c) { c.MTU = 0; }, "[flags]", "mtu"},
      {"negative MTU", [](Config& c) { c.MTU = -5; }, "[flags]", "mtu"},
      {"unset flags stay out", [](Config&) {}, "bind_device = false\n", "accept_dns"},
      {"every flag",
       [](Config& c) {
         // These are the six flags that the full-document test leaves unset. The expected text is
         // one unbroken run of lines, so their order is checked too; setting another flag here
         // could put a line in between and break the match.
         c.EnableExitNode = true;
         c.PrivateMode = true;
         c.DisableP2P = false;
         c.EnableKCPProxy = true;
         c.DisableKCPInput = false;
         c.EnableQUICProxy = true;
       },
       "enable_exit_node = true\nprivate_mode = true\ndisable_p2p = false\n"
       "enable_kcp_proxy = true\ndisable_kcp_input = false\nenable_quic_proxy = true\n",
       ""},
      {"control characters", [](Config& c) { c.Hostname = "a\tb\x01\xe2\x80\xa8\xff"; },
       "hostname = \"a\\tb\\u0001\\u2028\\ufffd\"\n", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    Config c = WithPeer();
    tc.edit(c);
    auto toml = c.RenderTOML();
    ASSERT_TRUE(toml) << toml.error().text();
    EXPECT_NE(toml->find(tc.present), std::string::npos) << *toml;
    // An empty text would be found at position 0 of any document and fail the check, so rows
    // without an absent text skip it.
    if (*tc.absent) {
      EXPECT_EQ(toml->find(tc.absent), std::string::npos) << *toml;
    }
  }
}

TEST(EasyTierConfig, RequiredFlags) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // A required flag is rewritten where it stands, which is why two flags given in the opposite
  // order keep that order, while a missing one goes to the end of the section. The rewritten line
  // loses its quotes and indentation. The same key under [[peer]] is left alone, because only the
  // flags section is changed. Blanks around the whole text are cut and it ends in one newline.
  const Case cases[] = {
      {"flag replaced and the missing one added", "a = 1\n[flags]\nno_tun = false",
       "a = 1\n[flags]\nno_tun = true\nbind_device = false\n"},
      {"no flags section", "x = 2", "x = 2\n\n[flags]\nno_tun = true\nbind_device = false\n"},
      // Only a last line that is not blank gets an empty line before the section.
      {"no flags section after blank lines", "x = 2\n\n",
       "x = 2\n\n\n[flags]\nno_tun = true\nbind_device = false\n"},
      {"empty text", "", "[flags]\nno_tun = true\nbind_device = false\n"},
      {"a table after the flags ends them", "[flags]\nmtu = 1\n[[peer]]\nno_tun = false\n",
       "[flags]\nmtu = 1\nno_tun = true\nbind_device = false\n[[peer]]\nno_tun = false\n"},
      {"quoted keys and comments", "[\"flags\"] # c\n\"bind_device\"=true\n 'no_tun' = 0\n",
       "[\"flags\"] # c\nbind_device = false\nno_tun = true\n"},
      {"blanks inside the brackets", "[ flags ]\nno_tun = false",
       "[ flags ]\nno_tun = false\n\n[flags]\nno_tun = true\nbind_device = false\n"},
      {"not a header when text follows", "[flags] x\nno_tun = false",
       "[flags] x\nno_tun = false\n\n[flags]\nno_tun = true\nbind_device = false\n"},
      {"both present already", "  [flags]\nbind_device = false\nno_tun = true\n\n\n",
       "[flags]\nbind_device = false\nno_tun = true\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(ApplyRequiredFlags(tc.in), tc.out);
  }
}

// The document a node reads must be TOML that a strict parser takes, secrets with quotes,
// control characters and HTML characters included.
TEST(EasyTierConfig, RenderedDocumentParsesAsTOML) {
  // A missing python3 and a Python without tomllib both give a non-zero status, and the test is
  // then skipped rather than failed.
  if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with tomllib is not available";
  Config c = WithPeer();
  // Mixes the characters that need care: quote, backslash, line feed, HTML characters, 0x7f and
  // 0x01. The 0x7f is a special case, as JSON lets it stand raw in a string but TOML does not, so
  // it has to be escaped.
  c.NetworkSecret = "q\"b\\s\n<&>\x7f\x01";
  // The two bytes are the UTF-8 form of U+00E9, which the Python check expects back as one
  // character.
  c.Hostname = "h\xc3\xa9";
  // The escape %22 decodes to a quote inside the key, so the key must be escaped again when it is
  // written. The other parameter has to stay in the URI.
  c.Peers = {"tcp://h:1?peer-public-key=k%22&z=1", "ws://[::1]:2/p"};
  c.ProxyNetworks = {"10.0.0.0/8"};
  c.LocalPrivateKey = "p";
  c.LocalPublicKey = "P";
  c.AcceptDNS = false;
  c.MTU = 1380;
  c.TLDDNSZone = "corp";
  auto toml = c.RenderTOML();
  ASSERT_TRUE(toml) << toml.error().text();
  // The rendered text already has a flags table. This second pass must find it and not add
  // another, since a TOML parser refuses a table defined twice.
  const std::string text = ApplyRequiredFlags(*toml);
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("easytier-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Python opens it. Binary mode keeps the line ends as they are.
  std::ofstream(dir / "node.toml", std::ios::binary) << text;
  // The raw string passes the backslashes on untouched, so it is Python that decodes escapes such
  // as \x7f. A failed assert ends the script with a non-zero status.
  std::ofstream(dir / "check.py") << R"(import sys, tomllib
d = tomllib.load(open(sys.argv[1], "rb"))
assert d["flags"]["no_tun"] is True and d["flags"]["bind_device"] is False
assert d["flags"]["accept_dns"] is False and d["flags"]["mtu"] == 1380
assert d["network_identity"]["network_secret"] == "q\"b\\s\n<&>\x7f\x01"
assert d["hostname"] == "h\u00e9"
assert d["peer"][0] == {"uri": "tcp://h:1?z=1", "peer_public_key": 'k"'}
assert d["peer"][1] == {"uri": "ws://[::1]:2/p"}
assert d["secure_mode"] == {"enabled": True, "local_private_key": "p", "local_public_key": "P"}
)";
  const std::string command =
      "python3 " + (dir / "check.py").string() + " " + (dir / "node.toml").string();
  // An EXPECT and not an ASSERT, so that the directory is still removed when the check fails.
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarsel::component::easytier
