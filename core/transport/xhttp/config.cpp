#include "transport/xhttp/config.h"

#include <openssl/rand.h>

#include <boost/uuid/uuid_io.hpp>

#include "common/convert/base64.h"
#include "common/utils/uuid.h"
#include "transport/xhttp/browser.h"
#include "transport/xhttp/padding.h"
#include "transport/xhttp/split.h"

namespace tarsel::transport::xhttp {

namespace http2 = component::http2;

namespace {

Result<Range> Normalized(const std::string& value, const std::string& fallback, const char* name,
                         bool positive) {
  auto r = ParseRange(value, fallback);
  if (!r) return Errorf("invalid %s: %w", name, r.error());
  if (positive && r->Max == 0) return Errorf("invalid %s: must be greater than zero", name);
  return r;
}

std::string Or(const std::string& v, const char* fallback) {
  return v.empty() ? fallback : v;
}

std::string KeyFor(const std::string& key, const std::string& placement, const char* query_key,
                   const char* header_key) {
  if (!key.empty()) return key;
  if (placement == "query" || placement == "cookie") return query_key;
  if (placement == "header") return header_key;
  return {};
}

// Cuts `text` from the front into chunks whose lengths are drawn from `chunk`.
std::vector<std::string> Chunks(const std::string& text, const Range& chunk) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    int64_t n = chunk.Rand();
    if (n < 1) n = 1;
    out.push_back(text.substr(at, static_cast<size_t>(n)));
    at += out.back().size();
  }
  return out;
}

std::string StripQuery(const std::string& url) {
  size_t q = url.find_first_of("?#");
  return q == std::string::npos ? url : url.substr(0, q);
}

// The query of a URL text (after "?", before "#").
std::string QueryOf(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

std::string RequestQuery(const http2::ServerRequest& req) {
  return QueryOf(req.path);
}

bool Overflows(unsigned __int128 v) {
  return v >= (static_cast<unsigned __int128>(1) << 62);
}

}  // namespace

Result<ReuseConfig::Manager> ReuseConfig::ResolveManagerConfig() const {
  auto a = ParseRange(MaxConcurrency, "0");
  if (!a) return Errorf("invalid max-concurrency: %w", a.error());
  auto b = ParseRange(MaxConnections, "0");
  if (!b) return Errorf("invalid max-connections: %w", b.error());
  return Manager{*a, *b};
}

Result<ReuseConfig::Entry> ReuseConfig::ResolveEntryConfig() const {
  auto a = ParseRange(CMaxReuseTimes, "0");
  if (!a) return Errorf("invalid c-max-reuse-times: %w", a.error());
  auto b = ParseRange(HMaxRequestTimes, "0");
  if (!b) return Errorf("invalid h-max-request-times: %w", b.error());
  auto c = ParseRange(HMaxReusableSecs, "0");
  if (!c) return Errorf("invalid h-max-reusable-secs: %w", c.error());
  return Entry{*a, *b, *c};
}

std::string Config::NormalizedMode() const {
  return Or(Mode, "auto");
}

std::string Config::EffectiveMode(bool reality) const {
  std::string mode = NormalizedMode();
  if (mode != "auto") return mode;
  if (!reality) return "packet-up";
  return DownloadConfig ? "stream-up" : "stream-one";
}

std::string Config::GetNormalizedSessionPlacement() const {
  return Or(SessionPlacement, "path");
}
std::string Config::GetNormalizedSeqPlacement() const {
  return Or(SeqPlacement, "path");
}
std::string Config::GetNormalizedUplinkDataPlacement() const {
  return Or(UplinkDataPlacement, "body");
}
std::string Config::GetNormalizedSessionKey() const {
  return KeyFor(SessionKey, GetNormalizedSessionPlacement(), "x_session", "X-Session");
}
std::string Config::GetNormalizedSeqKey() const {
  return KeyFor(SeqKey, GetNormalizedSeqPlacement(), "x_seq", "X-Seq");
}
std::string Config::GetNormalizedUplinkHTTPMethod() const {
  return Or(UplinkHTTPMethod, "POST");
}

std::string Config::NormalizedPath() const {
  std::string path = Path.empty() ? "/" : Path;
  if (path.front() != '/') path.insert(path.begin(), '/');
  if ((GetNormalizedSessionPlacement() == "path" || GetNormalizedSeqPlacement() == "path") &&
      path.back() != '/') {
    path.push_back('/');
  }
  return path;
}

Result<Range> Config::GetNormalizedXPaddingBytes() const {
  return Normalized(XPaddingBytes, "100-1000", "x-padding-bytes", false);
}
Result<Range> Config::GetNormalizedScMaxEachPostBytes() const {
  return Normalized(ScMaxEachPostBytes, "1000000", "sc-max-each-post-bytes", true);
}
Result<Range> Config::GetNormalizedScMinPostsIntervalMs() const {
  return Normalized(ScMinPostsIntervalMs, "30", "sc-min-posts-interval-ms", true);
}
Result<Range> Config::GetNormalizedScMaxBufferedPosts() const {
  return Normalized(ScMaxBufferedPosts, "30", "sc-max-buffered-posts", true);
}
Result<Range> Config::GetNormalizedScStreamUpServerSecs() const {
  return Normalized(ScStreamUpServerSecs, "20-80", "sc-stream-up-server-secs", false);
}

Result<Range> Config::GetNormalizedUplinkChunkSize() const {
  auto r = Normalized(UplinkChunkSize, "0", "uplink-chunk-size", false);
  if (!r) return r;
  if (r->Max != 0) return Range{std::max<int64_t>(r->Min, 64), std::max<int64_t>(r->Max, 64)};
  std::string placement = GetNormalizedUplinkDataPlacement();
  if (placement == "cookie") return Range{2048, 3072};
  if (placement == "header") return Range{3072, 4096};
  return GetNormalizedScMaxEachPostBytes();
}

std::string SessionAlphabet(const std::string& table) {
  static const std::map<std::string, std::string> kTables = {
      {"ALPHABET", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"Alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"BASE36", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"Base62", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"HEX", "0123456789ABCDEF"},
      {"alphabet", "abcdefghijklmnopqrstuvwxyz"},
      {"base36", "0123456789abcdefghijklmnopqrstuvwxyz"},
      {"hex", "0123456789abcdef"},
      {"number", "0123456789"},
  };
  auto it = kTables.find(table);
  return it == kTables.end() ? table : it->second;
}

Result<std::function<std::string()>> Config::GetGenerateSessionID() const {
  if (SessionTable.empty()) {
    return std::function<std::string()>([] {
      unsigned char raw[16];
      RAND_bytes(raw, sizeof raw);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string out;
      for (unsigned char b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      return out;
    });
  }
  if (SessionTable == "uuid") {
    return std::function<std::string()>(
        [] { return boost::uuids::to_string(common::utils::NewUUIDV4()); });
  }
  std::string alphabet = SessionAlphabet(SessionTable);
  auto length = ParseRange(SessionLength, "16-32");
  if (!length) return Errorf("invalid session-length: %w", length.error());
  unsigned __int128 total = 0;
  unsigned __int128 power = 1;
  for (int64_t k = 0; k <= length->Max && !Overflows(total); ++k) {
    if (k >= length->Min) total += power;
    power *= alphabet.size();
    if (Overflows(power)) {
      if (k + 1 <= length->Max) total += power;
      break;
    }
  }
  if (total < (static_cast<unsigned __int128>(1) << 31)) {
    return Error::New("session-table or session-length is too small");
  }
  if (length->Min == 0) return Error::New("session-length must be greater than 0");
  for (unsigned char c : alphabet) {
    if (c >= 0x80) return Error::New("session-table must contain only ASCII characters");
  }
  Range len = *length;
  // Characters come from the cryptographic source: ids must not be guessable from earlier
  // ones, since any request that names an id joins its session.
  return std::function<std::string()>([alphabet, len] {
    size_t n = static_cast<size_t>(len.Rand());
    size_t limit = 256 - 256 % alphabet.size();
    std::string out;
    unsigned char block[64];
    while (out.size() < n) {
      RAND_bytes(block, sizeof block);
      for (unsigned char b : block) {
        if (b >= limit) continue;
        out.push_back(alphabet[b % alphabet.size()]);
        if (out.size() == n) break;
      }
    }
    return out;
  });
}

Header Config::GetRequestHeader() const {
  Header h;
  for (const auto& [k, v] : Headers)
    h.Set(k, v);
  TryDefaultHeadersWith(h, "fetch");
  return h;
}

Header Config::GetRequestHeaderWithPayload(const std::string& payload, const Range& chunk) const {
  Header h = GetRequestHeader();
  if (payload.empty()) return h;
  auto text = common::convert::EncodeBase64(common::convert::kRawURLEncoding, payload);
  auto chunks = Chunks(text, chunk);
  for (size_t i = 0; i < chunks.size(); ++i) {
    h.Set(UplinkDataKey + "-" + std::to_string(i), std::move(chunks[i]));
  }
  return h;
}

std::vector<Cookie> Config::GetRequestCookiesWithPayload(const std::string& payload,
                                                         const Range& chunk) const {
  std::vector<Cookie> out;
  if (payload.empty()) return out;
  auto text = common::convert::EncodeBase64(common::convert::kRawURLEncoding, payload);
  auto chunks = Chunks(text, chunk);
  for (size_t i = 0; i < chunks.size(); ++i) {
    out.push_back({UplinkDataKey + "_" + std::to_string(i), std::move(chunks[i])});
  }
  return out;
}

void Config::ApplyMetaToRequest(Request& req, const std::string& session_id,
                                const std::string& seq) const {
  auto place = [&](const std::string& placement, const std::string& key, const std::string& value) {
    if (value.empty()) return;
    if (placement == "path") {
      if (req.path.empty() || req.path.back() != '/') req.path.push_back('/');
      req.path += value;
    } else if (placement == "query") {
      auto values = ParseQuery(req.raw_query);
      SetQueryValue(values, key, value);
      req.raw_query = EncodeQuery(std::move(values));
    } else if (placement == "cookie") {
      req.AddCookie(key, value);
    } else if (placement == "header") {
      req.header.Set(key, value);
    }
  };
  place(GetNormalizedSessionPlacement(), GetNormalizedSessionKey(), session_id);
  place(GetNormalizedSeqPlacement(), GetNormalizedSeqKey(), seq);
}

Config::Meta Config::ExtractMetaFromRequest(const http2::ServerRequest& req,
                                            const std::string& path,
                                            const std::string& base) const {
  std::string session_placement = GetNormalizedSessionPlacement();
  std::string seq_placement = GetNormalizedSeqPlacement();
  std::vector<std::string> segments;
  if (session_placement == "path" || seq_placement == "path") {
    std::string rest = path.size() >= base.size() ? path.substr(base.size()) : std::string();
    segments = SplitAt(rest, '/');
  }
  auto read = [&](const std::string& placement, const std::string& key, size_t segment) {
    if (placement == "path") return segment < segments.size() ? segments[segment] : std::string();
    if (placement == "query") return QueryGet(ParseQuery(RequestQuery(req)), key);
    if (placement == "cookie") {
      if (key.empty()) return std::string();
      return RequestCookie(req.fields, key).value_or("");
    }
    if (placement == "header") return http2::GetField(req.fields, key);
    return std::string();
  };
  Meta meta;
  meta.session_id = read(session_placement, GetNormalizedSessionKey(), 0);
  meta.seq = read(seq_placement, GetNormalizedSeqKey(), session_placement == "path" ? 1 : 0);
  return meta;
}

Error Config::PadRequest(Request& req) const {
  auto length = GetNormalizedXPaddingBytes();
  if (!length) return length.error();
  std::string raw_url = req.URLString();
  if (XPaddingObfsMode) {
    ApplyXPaddingToRequest(req, length->Rand(), XPaddingPlacement, XPaddingKey, XPaddingHeader,
                           raw_url, XPaddingMethod);
  } else {
    ApplyXPaddingToRequest(req, length->Rand(), "queryInHeader", "x_padding", "Referer", raw_url,
                           "repeat-x");
  }
  return {};
}

Error Config::FillStreamRequest(Request& req, const std::string& session_id) const {
  req.header = GetRequestHeader();
  if (Error err = PadRequest(req)) return err;
  ApplyMetaToRequest(req, session_id, "");
  if (req.has_body && !NoGRPCHeader) req.header.Set("Content-Type", "application/grpc");
  return {};
}

Error Config::FillDownloadRequest(Request& req, const std::string& session_id) const {
  return FillStreamRequest(req, session_id);
}

Error Config::FillPacketRequest(Request& req, const std::string& session_id, const std::string& seq,
                                const std::string& payload) const {
  std::string placement = GetNormalizedUplinkDataPlacement();
  if (placement == "body" || placement == "auto") {
    req.header = GetRequestHeader();
    req.has_body = true;
    req.body = payload;
    req.content_length = static_cast<int64_t>(payload.size());
  } else {
    req.has_body = false;
    req.body.clear();
    req.content_length = 0;
    if (placement == "cookie" || placement == "header") {
      auto chunk = GetNormalizedUplinkChunkSize();
      if (!chunk) return chunk.error();
      if (placement == "cookie") {
        req.header = GetRequestHeader();
        for (const auto& c : GetRequestCookiesWithPayload(payload, *chunk)) {
          req.AddCookie(c.name, c.value);
        }
      } else {
        req.header = GetRequestHeaderWithPayload(payload, *chunk);
      }
    }
  }
  if (Error err = PadRequest(req)) return err;
  ApplyMetaToRequest(req, session_id, seq);
  return {};
}

void Config::WriteResponseHeader(http2::ResponseWriter& w, const std::string& method,
                                 const http2::Fields& request_fields) const {
  std::string origin = http2::GetField(request_fields, "origin");
  w.Header().emplace_back("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  if (GetNormalizedSessionPlacement() == "cookie" || GetNormalizedSeqPlacement() == "cookie" ||
      XPaddingPlacement == "cookie" || GetNormalizedUplinkDataPlacement() == "cookie") {
    w.Header().emplace_back("Access-Control-Allow-Credentials", "true");
  }
  if (method == "OPTIONS") {
    std::string m = http2::GetField(request_fields, "access-control-request-method");
    std::string h = http2::GetField(request_fields, "access-control-request-headers");
    w.Header().emplace_back("Access-Control-Allow-Methods", m.empty() ? "*" : m);
    w.Header().emplace_back("Access-Control-Allow-Headers", h.empty() ? "*" : h);
  }
}

void Config::ApplyXPaddingToHeader(Header& h, int64_t n, const std::string& placement,
                                   const std::string& key, const std::string& header,
                                   const std::string& raw_url, const std::string& method) const {
  std::string padding = GeneratePadding(method, n);
  if (placement == "header") {
    h.Set(header, padding);
  } else if (placement == "queryInHeader") {
    h.Set(header, StripQuery(raw_url) + "?" + key + "=" + padding);
  }
}

void Config::ApplyXPaddingToRequest(Request& req, int64_t n, const std::string& placement,
                                    const std::string& key, const std::string& header,
                                    const std::string& raw_url, const std::string& method) const {
  if (placement == "header" || placement == "queryInHeader") {
    ApplyXPaddingToHeader(req.header, n, placement, key, header, raw_url, method);
    return;
  }
  std::string padding = GeneratePadding(method, n);
  if (key.empty() || padding.empty()) return;
  if (placement == "query") {
    auto values = ParseQuery(req.raw_query);
    SetQueryValue(values, key, padding);
    req.raw_query = EncodeQuery(std::move(values));
  } else if (placement == "cookie") {
    req.AddCookie(key, padding);
  }
}

void Config::ApplyXPaddingToResponse(http2::ResponseWriter& w, int64_t n,
                                     const std::string& placement, const std::string& key,
                                     const std::string& header, const std::string& raw_url,
                                     const std::string& method) const {
  if (placement == "header" || placement == "queryInHeader") {
    Header h;
    ApplyXPaddingToHeader(h, n, placement, key, header, raw_url, method);
    for (const auto& [name, values] : h.Entries()) {
      for (const auto& v : values)
        w.Header().emplace_back(name, v);
    }
    return;
  }
  if (placement == "cookie") {
    std::string padding = GeneratePadding(method, n);
    if (key.empty() || padding.empty()) return;
    w.Header().emplace_back("Set-Cookie", key + "=" + padding + "; Path=/");
  }
}

std::string Config::ExtractXPaddingFromRequest(const http2::ServerRequest& req, bool obfs) const {
  if (!obfs) {
    std::string referer = http2::GetField(req.fields, "referer");
    if (referer.empty()) return QueryGet(ParseQuery(RequestQuery(req)), "x_padding");
    return QueryGet(ParseQuery(QueryOf(referer)), "x_padding");
  }
  if (!XPaddingKey.empty()) {
    auto cookie = RequestCookie(req.fields, XPaddingKey);
    if (cookie && !cookie->empty()) return *cookie;
  }
  if (!XPaddingHeader.empty()) {
    std::string value = http2::GetField(req.fields, XPaddingHeader);
    if (!value.empty()) {
      if (XPaddingPlacement == "header") return value;
      return QueryGet(ParseQuery(QueryOf(value)), XPaddingKey);
    }
  }
  if (!XPaddingKey.empty()) return QueryGet(ParseQuery(RequestQuery(req)), XPaddingKey);
  return {};
}

bool Config::IsPaddingValid(const std::string& padding, int64_t min, int64_t max,
                            const std::string& method) const {
  if (padding.empty()) return false;
  if (max < 1) {
    if (auto r = GetNormalizedXPaddingBytes()) {
      min = r->Min;
      max = r->Max;
    }
  }
  auto size = static_cast<int64_t>(padding.size());
  if (method == "tokenish") {
    int64_t coded = HuffmanEncodedSize(padding);
    return coded >= std::max<int64_t>(min - 2, 0) && coded <= max + 2;
  }
  return min <= size && size <= max;
}

}  // namespace tarsel::transport::xhttp
