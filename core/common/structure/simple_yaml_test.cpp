#include "common/structure/simple_yaml.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/structure/same_tree.h"
#include "common/structure/yaml_cpp_reader.h"

namespace tarsel::common::structure {
namespace {

// Documents shaped like the subscriptions and configurations users load. The fast reader must
// read each one itself and give yaml-cpp's tree.
const std::vector<std::string> kReadFast = {
    // A provider file as most services write it.
    "proxies:\n"
    "  - name: \"HK 01\"\n"
    "    type: ss\n"
    "    server: hk01.example.com\n"
    "    port: 8388\n"
    "    cipher: aes-128-gcm\n"
    "    password: \"secret-1\"\n"
    "    udp: true\n"
    "  - name: 'JP 02'\n"
    "    type: socks5\n"
    "    server: 203.0.113.7\n"
    "    port: 1080\n"
    "    username: user\n"
    "    password: pass\n",
    // One flow mapping per line, raw UTF-8 names, sequence at its key's column.
    "proxies:\n"
    "- {name: \"🇭🇰 香港 01\", type: ss, server: a.example.com, port: 8388, cipher: "
    "aes-256-gcm, password: \"p@ss:word\", udp: true}\n"
    "- {name: 🇯🇵 日本 | 02, type: trojan, server: b.example.com, port: 443, password: x, sni: "
    "b.example.com, skip-cert-verify: false}\n"
    "- {name: VM, type: vmess, server: v.example.com, port: 443, uuid: "
    "b831381d-6324-4d53-ad4f-8cda48b30811, alterId: 0, cipher: auto, tls: true, network: ws, "
    "ws-opts: {path: '/ws?ed=2048', headers: {Host: v.example.com}}}\n",
    // A whole configuration: nested blocks, flow lists, rules, comments everywhere.
    "# generated 2024-01-01\n"
    "mixed-port: 7890\n"
    "allow-lan: false   # LAN off\n"
    "mode: rule\n"
    "log-level: info\n"
    "external-controller: 127.0.0.1:9090\n"
    "ipv6: false\n"
    "dns:\n"
    "  enable: true\n"
    "  enhanced-mode: fake-ip\n"
    "  fake-ip-range: 198.18.0.1/16\n"
    "  nameserver: [223.5.5.5, 'tls://1.1.1.1:853', https://dns.example/dns-query]\n"
    "  fallback-filter: {geoip: true, ipcidr: [240.0.0.0/4, 0.0.0.0/32]}\n"
    "\n"
    "proxies:\n"
    "  # the first line\n"
    "  - name: WS\n"
    "    type: vmess\n"
    "    server: 2001:db8::1\n"
    "    port: 443\n"
    "    ws-opts:\n"
    "      path: /path#frag\n"
    "      headers:\n"
    "        Host: cdn.example.com\n"
    "    alpn:\n"
    "    - h2\n"
    "    - http/1.1\n"
    "proxy-groups:\n"
    "  - name: PROXY\n"
    "    type: select\n"
    "    proxies:\n"
    "      - WS\n"
    "      - DIRECT\n"
    "    use: [sub]\n"
    "  - name: auto\n"
    "    type: url-test\n"
    "    url: http://www.gstatic.com/generate_204\n"
    "    interval: 300\n"
    "    filter: \"(?i)HK|港\"\n"
    "rules:\n"
    "  - DOMAIN-SUFFIX,google.com,PROXY\n"
    "  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
    "  - MATCH,DIRECT\n",
    // Core-schema typing of plain scalars beside quoted texts.
    "a: 0x1F\nb: 0o17\nc: -12\nd: +7\ne: 1e3\nf: .5\ng: -.inf\nh: .NaN\ni: ~\nj: null\n"
    "k: \"true\"\nl: TRUE\nm: 'it''s'\nn: 18446744073709551615\no: 99999999999999999999\n"
    "p: 9223372036854775808\nq: -9223372036854775809\nr: 1.\ns: 0.0\nt: -0.0\nu: 1_000\n"
    "v: 12:30\nw: yes\nx: \"\"\ny: ''\n1: one\n2.5: two\ntrue: yes\n",
    // Double-quoted escapes.
    "a: \"tab\\there\\n\\\"q\\\" \\\\ \\/ \\x41\\xE9 \\u00e9\\u4e2d \\U0001F600 "
    "\\a\\b\\f\\v\\e\\r\\ "
    "end\"\n",
    // Empty values, nested entries on their own lines, empty and nested flow collections.
    "a:\nb: # nothing\nc:\n  -\n  - \n  -\n    k: v\n  -\n",
    "list:\n  - []\n  - {}\n  - [a, [b, c], {d: e, f: [1, 2]}, 'q, r', \"s]t\"]\n"
    "  - [ spaced , items ]\n  - {a: b:c, u: http://x:80/y}\n",
    // Windows line ends, trailing spaces, an indented root, keys with spaces and colons.
    "  proxies:\r\n    - name: a b   \r\n      key with spaces: v  \r\n      a:b: c\r\n"
    "      \"quoted key\": 1\r\n      'single': 2\r\n",
    // Comments at every place a comment may stand.
    "# head\n\nproxies: # the list\n# left\n  - name: a # trailing\n    # same column\n"
    "    port: 1\n\n\n  # between\n  - name: b\n",
    // Plain scalars with indicator characters inside.
    "a: b-c, d[e]{f}\nb: x #not-a-comment-is-a-comment\nc: x#y\nd: a?b\ne: a%b@c`d\nf: (x) "
    "$y\ng: -1.5e-3\nh: -x\ni: ~x\nj: .x\n",
    // A root sequence of mappings and scalars.
    "- a\n- b: 1\n  c: 2\n- [x]\n- 'q'\n",
    "",
    "# only a comment\n\n",
};

// Beyond the subset: the fast reader must leave each to yaml-cpp. Some are errors.
const std::vector<std::string> kDeclined = {
    "a: &x 1\nb: *x\n",
    "base: &b {type: ss}\nproxy:\n  <<: *b\n  name: a\n",
    "a: !!str 1\n",
    "a: |\n  text\n",
    "a: >\n  folded\n",
    "a: 1\n---\nb: 2\n",
    "---\na: 1\n",
    "%YAML 1.2\n---\na: 1\n",
    "? complex\n: key\n",
    "a:\n\tb: 1\n",
    "a: plain\n  continued\n",
    "a: plain\n   # deeper comment\nb: 1\n",
    "a: [1,\n  2]\n",
    "a: 'multi\n  line'\n",
    "{\"a\":1,\"b\":[true,null]}\n",
    "just a scalar\n",
    "a: [1, 2\n",
    "a: b: c\n",
    "a: - b\n",
    "a: \"\\N\\_\\L\\P\"\n",
    "a: \"\\ud800\"\n",
    "\xEF\xBB\xBF"
    "a: 1\n",
    "a: 1\rb: 2\n",
    "a: 1\n b: 2\n",
    "- - a\n",
    "a: {b}\n",
    "a: {b: }\n",
    "a: [b: c]\n",
    "a: [x, ]\n",
    "a: 'x'#c\n",
    "@a: 1\n",
    "a:\n  - 1\n b: 2\n",
    "a: 1\nb\n",
    "a: {path: /ws?ed=2048}\n",
};

TEST(SimpleYamlTest, ReadsRealDocumentsAsYamlCppDoes) {
  for (const std::string& text : kReadFast) {
    SCOPED_TRACE(text);
    Result<Value> reference = ReadYAMLWithYamlCpp(text);
    ASSERT_TRUE(reference.ok()) << reference.error().text();
    std::optional<Value> fast = ReadSimpleYAML(text);
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(SameTree(*fast, *reference)) << ToJSON(*fast).dump() << "\n"
                                             << ToJSON(*reference).dump();
    Result<Value> through = FromYAML(text);
    ASSERT_TRUE(through.ok());
    EXPECT_TRUE(SameTree(*through, *reference));
  }
}

TEST(SimpleYamlTest, LeavesTheRestToYamlCpp) {
  std::vector<std::string> declined = kDeclined;
  // yaml-cpp takes no key running past 1024 characters.
  declined.push_back(std::string(1100, 'k') + ": v\n");
  declined.push_back("a: {" + std::string(1100, 'k') + ": v}\n");
  for (const std::string& text : declined) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadSimpleYAML(text).has_value());
    // FromYAML gives yaml-cpp's value or its error, word for word.
    Result<Value> reference = ReadYAMLWithYamlCpp(text);
    Result<Value> through = FromYAML(text);
    ASSERT_EQ(through.ok(), reference.ok());
    if (reference.ok()) {
      EXPECT_TRUE(SameTree(*through, *reference));
    } else {
      EXPECT_EQ(through.error().text(), reference.error().text());
    }
  }
}

// Corners where yaml-cpp departs from the YAML text or the text is ambiguous: wherever the fast
// reader answers, it must be yaml-cpp's answer.
const std::vector<std::string> kCorners = {
    "key : v\n",
    "- a\n-b\n",
    "{a: 1 , b: 2}\n",
    "a: [a , b,c]\n",
    "a: {a: [1,2],b: 3}\n",
    "- -1\n- -a\n- -.5\n",
    "-: a\n",
    "a: -\n",
    "a: x\n\n\n  # deeper\n",
    "a:\n  # c\n  b: 1\n",
    "a:\n\n  - 1\n\n  - 2\n",
    "- a: 1\n  - b\n",
    "a: \"x\\\"\"\n",
    "1.0: a\n0x10: b\nnull: c\n~: d\n\"~\": e\n",
    "ключ: значение\n名前: 値\n",
    "a: 'x'\n  # deeper\n",
    "a: [\"x\", 'y']\n",
    "a: {\"x\": 1, 'y': 2}\n",
    "a: {x: 'it''s', y: \"\\u00e9\"}\n",
    "a: b #\n",
    "a: b#\n",
    "a:b\n",
    "a:\n- x\nb:\n- y\n",
    "- a\n - b\n",
    "a: 1\n  \n",
    "a: 1 \r\n",
    "a: [x]  # c\n",
    "a: {b: c}d\n",
    "a: 0b101\nb: 1__0\nc: +.inf\nd: -0x1\ne: 0o\nf: 0x\ng: 1e\nh: .e3\n",
    "- x\n# c\n- y\n",
    "a:\n    - x\n    - y\nb: 1\n",
    "- name: a\n  nested:\n    - k: v\n      j: w\n    - k: u\n  after: 1\n",
    "a: [a:b, c: d]\n",
    "a: {u: http://x, v: a:b}\n",
    "a: \"\\x00\"\n",
    "a: \"\\U00110000\"\n",
    "a: \"\\uD83D\\uDE00\"\n",
};

TEST(SimpleYamlTest, AgreesWithYamlCppWhereverItAnswers) {
  for (const std::string& text : kCorners) {
    SCOPED_TRACE(text);
    std::optional<Value> fast = ReadSimpleYAML(text);
    if (!fast) continue;
    Result<Value> reference = ReadYAMLWithYamlCpp(text);
    ASSERT_TRUE(reference.ok()) << reference.error().text();
    EXPECT_TRUE(SameTree(*fast, *reference)) << ToJSON(*fast).dump() << "\n"
                                             << ToJSON(*reference).dump();
  }
}

TEST(SimpleYamlTest, KeepsTheNestingBound) {
  auto nested = [](int levels) {
    return "a: " + std::string(levels, '[') + std::string(levels, ']') + "\n";
  };
  EXPECT_TRUE(ReadSimpleYAML(nested(kMaxDepth - 1)).has_value());
  EXPECT_FALSE(ReadSimpleYAML(nested(kMaxDepth + 1)).has_value());
  Result<Value> deep = FromYAML(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().text(), "document nests too deeply");
}

}  // namespace
}  // namespace tarsel::common::structure
