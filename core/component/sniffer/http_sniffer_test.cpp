#include "component/sniffer/http_sniffer.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <string>
#include <vector>

namespace tarsel::component::sniffer {
namespace {

SniffResult Sniff(const std::string& text) {
  auto base = std::make_shared<BaseSniffer>(common::utils::IntRanges<uint16_t>(), constant::TCP);
  return HTTPSniffer(base).SniffData({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(HTTPSniffer, HTTP1Answers) {
  struct Case {
    std::string data;
    std::string host;
    int64_t need;
    Error err;
  } cases[] = {
      {"GE", "", 3, ErrNoClue},
      {"GET", "", 4, ErrNoClue},
      {"get / HTTP/1.1\r\nHost: Example.COM.:8080\r\n\r\n", "example.com", 0, {}},
      {"GET / HTTP/1.1\r\nUser-Agent: x\r\nhOsT:  a.test \r\n\r\n", "a.test", 0, {}},
      {"GET http://user:pw@Proxy.Example:81/p?q#f HTTP/1.1\r\n", "proxy.example", 0, {}},
      {"GET / HTTP/1.1\r\nHost: a.te", "", 27, ErrNoClue},
      {"BREW / HTTP/1.1\r\n", "", 0, ErrNotHTTP},
      {"xyz", "", 0, ErrNotHTTP},
      {"GET / HTTP/1\r\n", "", 0, ErrNoClue},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", "", 0, ErrNoClue},
      {"GET / HTTP/1.1\r\nHost: 10.0.0.1:80\r\n\r\n", "", 0, ErrHostIsIP},
      {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "", 0, ErrHostIsIP},
      {"GET / HTTP/1.1\r\nHost: [fe80::1%eth0]\r\n\r\n", "", 0, ErrHostIsIP},
      {"GET / HTTP/1.1\r\nHost: \r\n\r\n", "", 0, ErrNoClue},
  };
  for (const Case& c : cases) {
    SniffResult r = Sniff(c.data);
    EXPECT_EQ(r.host, c.host) << c.data;
    EXPECT_EQ(r.need, c.need) << c.data;
    EXPECT_TRUE(c.err ? Is(r.err, c.err) : !r.err) << c.data << ": " << r.err.text();
  }
}

const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string f;
  f += char(payload.size() >> 16);
  f += char(payload.size() >> 8);
  f += char(payload.size());
  f += char(type);
  f += char(flags);
  f += char(stream >> 24);
  f += char(stream >> 16);
  f += char(stream >> 8);
  f += char(stream);
  return f + payload;
}

std::string HeaderBlock(const std::vector<std::pair<std::string, std::string>>& fields) {
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::vector<nghttp2_nv> nva;
  for (const auto& [n, v] : fields) {
    nva.push_back(
        {(uint8_t*)n.data(), (uint8_t*)v.data(), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
  }
  std::string out(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
  ssize_t n =
      nghttp2_hd_deflate_hd(deflater, (uint8_t*)out.data(), out.size(), nva.data(), nva.size());
  nghttp2_hd_deflate_del(deflater);
  out.resize(n > 0 ? n : 0);
  return out;
}

TEST(HTTPSniffer, HTTP2PriorKnowledge) {
  const std::string settings = Frame(4, 0, 0, "");
  const std::string block = HeaderBlock(
      {{":method", "GET"}, {":scheme", "http"}, {":authority", "H2.Example:8080"}, {":path", "/"}});
  const std::string host_block = HeaderBlock({{":method", "GET"}, {"host", "b.example"}});
  const std::string no_name = HeaderBlock({{":method", "GET"}, {":path", "/"}});

  EXPECT_EQ(Sniff(kPreface.substr(0, 10)).need, 11);
  EXPECT_EQ(Sniff(kPreface).need, 24 + 9);
  EXPECT_EQ(Sniff(kPreface + settings + Frame(1, 4, 1, block)).host, "h2.example");
  EXPECT_EQ(Sniff(kPreface + settings + Frame(1, 4, 1, host_block)).host, "b.example");
  EXPECT_TRUE(Is(Sniff(kPreface + settings + Frame(1, 4, 1, no_name)).err, ErrNoClue));
  EXPECT_TRUE(Is(Sniff(kPreface + Frame(1, 4, 1, block)).err, ErrNoClue));

  // Split over HEADERS and CONTINUATION: the second piece completes the name.
  const std::string first = Frame(1, 0, 1, block.substr(0, 5));
  const std::string cont = Frame(9, 4, 1, block.substr(5));
  EXPECT_EQ(Sniff(kPreface + settings + first + cont).host, "h2.example");
  EXPECT_GT(Sniff(kPreface + settings + first).need, 0);
  EXPECT_TRUE(
      Is(Sniff(kPreface + settings + first + Frame(9, 4, 3, block.substr(5))).err, ErrNoClue));

  // Padding and priority fields around the block.
  std::string padded = std::string(1, char(3)) + std::string(5, '\0') + block + "xyz";
  EXPECT_EQ(Sniff(kPreface + settings + Frame(1, 4 | 8 | 0x20, 1, padded)).host, "h2.example");

  // Every prefix of a good connection start asks for more than it holds.
  const std::string whole = kPreface + settings + Frame(1, 4, 1, block);
  for (size_t n = 0; n + 1 < whole.size(); ++n) {
    SniffResult r = Sniff(whole.substr(0, n));
    if (!r.host.empty()) continue;  // the name may be decoded before the frame ends
    ASSERT_GT(r.need, static_cast<int64_t>(n)) << n << " " << r.err.text();
  }
}

}  // namespace
}  // namespace tarsel::component::sniffer
