#pragma once
// The XHTTP settings both ends agree on (settings.h) with what is resolved from them, and the
// request format built from them: where the session id, the sequence number and packet data
// travel, the request headers, the response's CORS fields, and the padding of every request and
// response.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/http2/handler.h"
#include "transport/xhttp/header.h"
#include "transport/xhttp/range.h"
#include "transport/xhttp/request.h"
#include "transport/xhttp/settings.h"

namespace tarsel::transport::xhttp {

struct ReuseConfig {
  std::string MaxConcurrency;
  std::string MaxConnections;
  std::string CMaxReuseTimes;
  std::string HMaxRequestTimes;
  std::string HMaxReusableSecs;

  struct Manager {
    Range maxConcurrency;
    Range maxConnections;
  };
  struct Entry {
    Range cMaxReuseTimes;
    Range hMaxRequestTimes;
    Range hMaxReusableSecs;
  };
  Result<Manager> ResolveManagerConfig() const;
  Result<Entry> ResolveEntryConfig() const;
};

struct Cookie {
  std::string name;
  std::string value;
};

struct Config : Settings {
  std::optional<xhttp::ReuseConfig> ReuseConfig;
  std::shared_ptr<const Config> DownloadConfig;

  std::string NormalizedPath() const;
  std::string NormalizedMode() const;
  std::string EffectiveMode(bool reality) const;
  std::string GetNormalizedSessionPlacement() const;
  std::string GetNormalizedSeqPlacement() const;
  std::string GetNormalizedUplinkDataPlacement() const;
  std::string GetNormalizedSessionKey() const;
  std::string GetNormalizedSeqKey() const;
  std::string GetNormalizedUplinkHTTPMethod() const;

  Result<Range> GetNormalizedXPaddingBytes() const;
  Result<Range> GetNormalizedScMaxEachPostBytes() const;
  Result<Range> GetNormalizedScMinPostsIntervalMs() const;
  Result<Range> GetNormalizedScMaxBufferedPosts() const;
  Result<Range> GetNormalizedScStreamUpServerSecs() const;
  Result<Range> GetNormalizedUplinkChunkSize() const;

  // Session ids: random hex (the cryptographic source), UUIDs, or texts over an alphabet.
  Result<std::function<std::string()>> GetGenerateSessionID() const;

  Header GetRequestHeader() const;
  Header GetRequestHeaderWithPayload(const std::string& payload, const Range& chunk) const;
  std::vector<Cookie> GetRequestCookiesWithPayload(const std::string& payload,
                                                   const Range& chunk) const;

  void ApplyMetaToRequest(Request& req, const std::string& session_id,
                          const std::string& seq) const;
  struct Meta {
    std::string session_id;
    std::string seq;
  };
  // `path` is the request's decoded URL path, which starts with `base`.
  Meta ExtractMetaFromRequest(const component::http2::ServerRequest& req, const std::string& path,
                              const std::string& base) const;

  Error FillStreamRequest(Request& req, const std::string& session_id) const;
  Error FillDownloadRequest(Request& req, const std::string& session_id) const;
  Error FillPacketRequest(Request& req, const std::string& session_id, const std::string& seq,
                          const std::string& payload) const;

  // CORS fields of a response.
  void WriteResponseHeader(component::http2::ResponseWriter& w, const std::string& method,
                           const component::http2::Fields& request_fields) const;

  void ApplyXPaddingToRequest(Request& req, int64_t n, const std::string& placement,
                              const std::string& key, const std::string& header,
                              const std::string& raw_url, const std::string& method) const;
  // Pads a request to send: in the configured form in obfuscation mode, else as a query in the
  // Referer header ("x_padding", repeated X).
  Error PadRequest(Request& req) const;
  void ApplyXPaddingToResponse(component::http2::ResponseWriter& w, int64_t n,
                               const std::string& placement, const std::string& key,
                               const std::string& header, const std::string& raw_url,
                               const std::string& method) const;
  void ApplyXPaddingToHeader(Header& h, int64_t n, const std::string& placement,
                             const std::string& key, const std::string& header,
                             const std::string& raw_url, const std::string& method) const;

  std::string ExtractXPaddingFromRequest(const component::http2::ServerRequest& req,
                                         bool obfs) const;
  bool IsPaddingValid(const std::string& padding, int64_t min, int64_t max,
                      const std::string& method) const;
};

// The alphabet a "session-table" name stands for, or the text itself.
std::string SessionAlphabet(const std::string& table);

}  // namespace tarsel::transport::xhttp
