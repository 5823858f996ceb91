#include "transport/xhttp/config.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <set>

#include "common/convert/base64.h"
#include "transport/xhttp/padding.h"

namespace tarsel::transport::xhttp {
namespace {

namespace http2 = component::http2;

TEST(XhttpRange, ParsesTextsAndRefusesBadOnes) {
  struct Case {
    std::string value;
    int64_t min, max;
    std::string err;
  };
  const Case cases[] = {
      {"", 100, 1000, ""},
      {"   ", 100, 1000, ""},
      {" 7 ", 7, 7, ""},
      {"+7", 7, 7, ""},
      {"10 - 20", 10, 20, ""},
      {"0-5", 0, 5, ""},
      {"5-3", 0, 0, "invalid x-padding-bytes: invalid range: 5-3"},
      {"1-2-3", 0, 0, "invalid x-padding-bytes: invalid range: 1-2-3"},
      {"-5", 0, 0, "invalid x-padding-bytes: strconv.ParseInt: parsing \"\": invalid syntax"},
      {"abc", 0, 0, "invalid x-padding-bytes: strconv.ParseInt: parsing \"abc\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.XPaddingBytes = c.value;
    auto r = cfg.GetNormalizedXPaddingBytes();
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << c.value << ": " << r.error().text();
    EXPECT_EQ(r->Min, c.min) << c.value;
    EXPECT_EQ(r->Max, c.max) << c.value;
  }
  Range r{3, 5};
  std::set<int64_t> seen;
  for (int i = 0; i < 200; ++i)
    seen.insert(r.Rand());
  EXPECT_EQ(seen, (std::set<int64_t>{3, 4, 5}));
}

TEST(XhttpRange, PositiveLimitsAndChunkSizes) {
  Config cfg;
  cfg.ScMaxBufferedPosts = "0-0";
  EXPECT_EQ(cfg.GetNormalizedScMaxBufferedPosts().error().text(),
            "invalid sc-max-buffered-posts: must be greater than zero");
  cfg.ScMaxBufferedPosts = "0-5";
  EXPECT_TRUE(cfg.GetNormalizedScMaxBufferedPosts());
  cfg.ScMaxEachPostBytes = "0";
  EXPECT_EQ(cfg.GetNormalizedScMaxEachPostBytes().error().text(),
            "invalid sc-max-each-post-bytes: must be greater than zero");

  struct Case {
    std::string size, placement;
    int64_t min, max;
  };
  const Case cases[] = {
      {"10-20", "header", 64, 64}, {"10-100", "header", 64, 100},   {"0", "cookie", 2048, 3072},
      {"0", "header", 3072, 4096}, {"0", "body", 1000000, 1000000},
  };
  for (const auto& c : cases) {
    Config chunk;
    chunk.UplinkChunkSize = c.size;
    chunk.UplinkDataPlacement = c.placement;
    auto r = chunk.GetNormalizedUplinkChunkSize();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Min, c.min) << c.size << " " << c.placement;
    EXPECT_EQ(r->Max, c.max) << c.size << " " << c.placement;
  }
}

TEST(XhttpSessionIds, TablesLengthsAndErrors) {
  struct Case {
    std::string table, length, err;
    std::string alphabet;
  };
  const Case cases[] = {
      {"hex", "7", "session-table or session-length is too small", ""},
      {"hex", "8", "", "0123456789abcdef"},
      {"number", "9", "session-table or session-length is too small", ""},
      {"number", "9-10", "", "0123456789"},
      {"hex", "0-16", "session-length must be greater than 0", ""},
      {"abcdefgh\xc3\xa9", "16", "session-table must contain only ASCII characters", ""},
      {"hex", "x", "invalid session-length: strconv.ParseInt: parsing \"x\": invalid syntax", ""},
      {"Base62", "", "", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"xyz", "30", "", "xyz"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.SessionTable = c.table;
    cfg.SessionLength = c.length;
    auto gen = cfg.GetGenerateSessionID();
    if (!c.err.empty()) {
      ASSERT_FALSE(gen) << c.table << " " << c.length;
      EXPECT_EQ(gen.error().text(), c.err);
      continue;
    }
    ASSERT_TRUE(gen) << c.table << " " << c.length << ": " << gen.error().text();
    Range len = *ParseRange(c.length, "16-32");
    for (int i = 0; i < 20; ++i) {
      std::string id = (*gen)();
      EXPECT_GE(static_cast<int64_t>(id.size()), len.Min);
      EXPECT_LE(static_cast<int64_t>(id.size()), len.Max);
      EXPECT_EQ(id.find_first_not_of(c.alphabet), std::string::npos) << id;
    }
  }
  Config plain;
  auto hex = plain.GetGenerateSessionID();
  ASSERT_TRUE(hex);
  std::string a = (*hex)();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, (*hex)());
  plain.SessionTable = "uuid";
  auto uuid = plain.GetGenerateSessionID();
  ASSERT_TRUE(uuid);
  EXPECT_EQ((*uuid)().size(), 36u);
}

TEST(XhttpPlacement, PathsAndKeys) {
  struct Case {
    std::string path, session, seq, want;
  };
  const Case cases[] = {
      {"xhttp", "", "", "/xhttp/"}, {"xhttp", "query", "query", "/xhttp"}, {"", "", "", "/"},
      {"/a/", "", "", "/a/"},       {"/a", "header", "path", "/a/"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Path = c.path;
    cfg.SessionPlacement = c.session;
    cfg.SeqPlacement = c.seq;
    EXPECT_EQ(cfg.NormalizedPath(), c.want) << c.path;
  }
  Config keys;
  keys.SessionPlacement = "header";
  keys.SeqPlacement = "query";
  EXPECT_EQ(keys.GetNormalizedSessionKey(), "X-Session");
  EXPECT_EQ(keys.GetNormalizedSeqKey(), "x_seq");
  keys.SessionPlacement = "cookie";
  keys.SeqPlacement = "header";
  EXPECT_EQ(keys.GetNormalizedSessionKey(), "x_session");
  EXPECT_EQ(keys.GetNormalizedSeqKey(), "X-Seq");
  Config path;
  EXPECT_EQ(path.GetNormalizedSessionKey(), "");
  path.SessionKey = "k";
  path.SessionPlacement = "query";
  EXPECT_EQ(path.GetNormalizedSessionKey(), "k");
}

// What a server sees of a client request: the head fields under lower-case names, the target.
http2::ServerRequest AsServerRequest(const Request& req) {
  http2::ServerRequest out;
  out.method = req.method;
  out.path = req.Target();
  out.authority = req.host;
  for (const auto& [name, values] : req.header.Entries()) {
    std::string lower;
    for (char c : name)
      lower.push_back(static_cast<char>(std::tolower(c)));
    for (const auto& v : values)
      out.fields.emplace_back(lower, v);
  }
  return out;
}

TEST(XhttpPlacement, MetaTravelsAndComesBack) {
  const char* kPlaces[] = {"path", "query", "cookie", "header"};
  for (const char* session : kPlaces) {
    for (const char* seq : kPlaces) {
      Config cfg;
      cfg.Path = "/xhttp";
      cfg.SessionPlacement = session;
      cfg.SeqPlacement = seq;
      std::string base = cfg.NormalizedPath();
      for (std::string want_seq : {"", "17"}) {
        Request req;
        req.host = "example.com";
        req.path = base;
        ASSERT_FALSE(cfg.FillPacketRequest(req, "sess1", want_seq, "data"));
        auto server = AsServerRequest(req);
        auto meta = cfg.ExtractMetaFromRequest(server, req.path, base);
        EXPECT_EQ(meta.session_id, "sess1") << session << "/" << seq;
        EXPECT_EQ(meta.seq, want_seq) << session << "/" << seq;
      }
    }
  }
  Config plain;
  Request req;
  req.path = "/xhttp/";
  plain.ApplyMetaToRequest(req, "id", "3");
  EXPECT_EQ(req.path, "/xhttp/id/3");
  http2::ServerRequest bare;
  auto meta = plain.ExtractMetaFromRequest(bare, "/xhttp/", "/xhttp/");
  EXPECT_EQ(meta.session_id, "");
  EXPECT_EQ(meta.seq, "");
}

TEST(XhttpPlacement, PacketDataInHeadersAndCookies) {
  std::string payload(5000, '\0');
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(i * 7);
  Config cfg;
  cfg.UplinkDataPlacement = "header";
  cfg.UplinkDataKey = "X-Data";
  Request req;
  req.path = "/";
  ASSERT_FALSE(cfg.FillPacketRequest(req, "s", "0", payload));
  EXPECT_FALSE(req.has_body);
  std::string joined;
  int parts = 0;
  for (; req.header.Has("X-Data-" + std::to_string(parts)); ++parts) {
    joined += req.header.Get("X-Data-" + std::to_string(parts));
  }
  EXPECT_EQ(joined.size(), 6667u);
  EXPECT_GE(parts, 2);
  EXPECT_LE(parts, 3);
  EXPECT_EQ(*common::convert::DecodeBase64(common::convert::kRawURLEncoding, joined), payload);

  Request empty;
  ASSERT_FALSE(cfg.FillPacketRequest(empty, "s", "0", ""));
  EXPECT_FALSE(empty.header.Has("X-Data-0"));

  cfg.UplinkDataPlacement = "cookie";
  cfg.UplinkDataKey = "d";
  auto cookies = cfg.GetRequestCookiesWithPayload(payload, Range{2048, 3072});
  ASSERT_GE(cookies.size(), 3u);
  EXPECT_EQ(cookies[0].name, "d_0");
  EXPECT_EQ(cookies[2].name, "d_2");
}

TEST(XhttpPadding, HuffmanLengthsFormACompleteCode) {
  // Every code plus the 30-bit end-of-string code fill the code space exactly.
  long double sum = std::pow(2.0L, -30);
  for (uint8_t len : kHuffmanCodeLengths)
    sum += std::pow(2.0L, -static_cast<int>(len));
  EXPECT_EQ(sum, 1.0L);
}

TEST(XhttpPadding, HuffmanSizeMatchesHpackEncoder) {
  nghttp2_hd_deflater* deflater = nullptr;
  ASSERT_EQ(nghttp2_hd_deflate_new(&deflater, 4096), 0);
  for (std::string value :
       {std::string(200, 'X'), GenerateTokenishPaddingBase62(300),
        std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")}) {
    std::string name = "x";
    nghttp2_nv nv{
        reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()),
        name.size(), value.size(),
        NGHTTP2_NV_FLAG_NO_INDEX | NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
    std::vector<uint8_t> out(8192);
    auto n = nghttp2_hd_deflate_hd(deflater, out.data(), out.size(), &nv, 1);
    ASSERT_GT(n, 0);
    // One byte of representation, the name (1 + 1 bytes, literal), the value's length prefix.
    int64_t coded = HuffmanEncodedSize(value);
    int64_t prefix = coded < 127 ? 1 : coded < 127 + 128 ? 2 : 3;
    EXPECT_EQ(n, 1 + 2 + prefix + coded) << value.size();
  }
  nghttp2_hd_deflate_del(deflater);
}

TEST(XhttpPadding, GeneratedAndChecked) {
  EXPECT_EQ(GeneratePadding("repeat-x", 0), "");
  EXPECT_EQ(GeneratePadding("other", 5), "XXXXX");
  for (int64_t n : {1, 50, 100, 999, 4000}) {
    std::string s = GeneratePadding("tokenish", n);
    EXPECT_LE(std::llabs(HuffmanEncodedSize(s) - n), 2) << n;
  }
  Config cfg;
  struct Case {
    std::string padding, method;
    bool valid;
  };
  const Case cases[] = {
      {std::string(99, 'X'), "repeat-x", false},
      {std::string(100, 'X'), "repeat-x", true},
      {std::string(1000, 'X'), "repeat-x", true},
      {std::string(1001, 'X'), "repeat-x", false},
      {std::string(98, 'X'), "tokenish", true},
      {std::string(1003, 'X'), "tokenish", false},
      {"", "repeat-x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfg.IsPaddingValid(c.padding, 100, 1000, c.method), c.valid)
        << c.padding.size() << " " << c.method;
  }
  EXPECT_TRUE(cfg.IsPaddingValid(std::string(150, 'X'), 0, 0, "repeat-x"));
}

TEST(XhttpPadding, RequestLayoutsReadBack) {
  struct Case {
    bool obfs;
    std::string placement, key, header, method;
  };
  const Case cases[] = {
      {false, "", "", "", ""},
      {true, "header", "", "X-Pad", "repeat-x"},
      {true, "queryInHeader", "p", "X-Pad", "tokenish"},
      {true, "query", "pad", "", "repeat-x"},
      {true, "cookie", "pad", "", "tokenish"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.XPaddingObfsMode = c.obfs;
    cfg.XPaddingPlacement = c.placement;
    cfg.XPaddingKey = c.key;
    cfg.XPaddingHeader = c.header;
    cfg.XPaddingMethod = c.method;
    auto range = *cfg.GetNormalizedXPaddingBytes();
    Request req;
    req.host = "example.com";
    req.path = cfg.NormalizedPath();
    ASSERT_FALSE(cfg.FillStreamRequest(req, "s"));
    auto padding = cfg.ExtractXPaddingFromRequest(AsServerRequest(req), c.obfs);
    EXPECT_TRUE(cfg.IsPaddingValid(padding, range.Min, range.Max,
                                   c.obfs ? c.method : std::string("repeat-x")))
        << c.placement << " " << padding.size();
    if (!c.obfs) {
      EXPECT_EQ(req.header.Get("Referer").rfind("https://example.com/?x_padding=XXX", 0), 0u);
    }
  }
}

class FakeWriter final : public http2::ResponseWriter {
 public:
  http2::Fields& Header() override { return fields; }
  common::net::conn::Task<Error> WriteHeader(int) override { co_return Error{}; }
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t>) override {
    co_return common::net::conn::IoResult{};
  }
  http2::Fields fields;
};

TEST(XhttpCors, OriginCredentialsAndPreflight) {
  Config cfg;
  FakeWriter plain;
  cfg.WriteResponseHeader(plain, "GET", {});
  EXPECT_EQ(http2::GetField(plain.fields, "access-control-allow-origin"), "*");
  EXPECT_EQ(http2::GetField(plain.fields, "access-control-allow-credentials"), "");

  cfg.SeqPlacement = "cookie";
  FakeWriter pre;
  cfg.WriteResponseHeader(
      pre, "OPTIONS", {{"origin", "https://a.example"}, {"access-control-request-method", "PUT"}});
  EXPECT_EQ(http2::GetField(pre.fields, "access-control-allow-origin"), "https://a.example");
  EXPECT_EQ(http2::GetField(pre.fields, "access-control-allow-credentials"), "true");
  EXPECT_EQ(http2::GetField(pre.fields, "access-control-allow-methods"), "PUT");
  EXPECT_EQ(http2::GetField(pre.fields, "access-control-allow-headers"), "*");
}

TEST(XhttpReuse, RangesResolveInOrder) {
  ReuseConfig empty;
  auto m = empty.ResolveManagerConfig();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->maxConcurrency.Max, 0);
  ReuseConfig bad;
  bad.MaxConcurrency = "abc";
  EXPECT_EQ(bad.ResolveManagerConfig().error().text(),
            "invalid max-concurrency: strconv.ParseInt: parsing \"abc\": invalid syntax");
  bad.HMaxRequestTimes = "3-1";
  EXPECT_EQ(bad.ResolveEntryConfig().error().text(),
            "invalid h-max-request-times: invalid range: 3-1");
}

}  // namespace
}  // namespace tarsel::transport::xhttp
