#include "dns/doh_client.h"

#include <algorithm>
#include <chrono>

#include "common/convert/base64.h"
#include "component/http/client.h"
#include "context/cancel/context.h"

namespace tarsel::dns {

namespace conn = common::net::conn;
namespace http = component::http;

namespace {

// Connection, handshake, request and body together.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// A DNS message never exceeds this; a longer body is not an answer.
constexpr int64_t kMaxBody = 65535;

const Error ErrNoQuic = Error::New("QUIC is not available in this build");
const Error ErrIdMismatch = Error::New("dns: id mismatch");

bool Has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The configured URL with its query string (and fragment) replaced by the packed query.
std::string RequestURL(const std::string& url, const std::vector<uint8_t>& wire) {
  std::string base = url.substr(0, url.find_first_of("?#"));
  std::string_view bytes(reinterpret_cast<const char*>(wire.data()), wire.size());
  return base + "?dns=" + common::convert::EncodeBase64(common::convert::kRawURLEncoding, bytes);
}

}  // namespace

std::string MaskURLPassword(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const size_t start = scheme_end + 3;
  const size_t authority_end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < start) return url;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "xxxxx" + url.substr(at);
}

dnsOverHTTPS::dnsOverHTTPS(std::string url, std::shared_ptr<dnsDialer> dialer,
                           std::vector<std::string> httpVersions, bool skipCertVerify,
                           std::string nameCertVerify)
    : url_(std::move(url)),
      addr_(MaskURLPassword(url_)),
      dialer_(std::move(dialer)),
      httpVersions_(std::move(httpVersions)),
      skipCertVerify_(skipCertVerify),
      nameCertVerify_(std::move(nameCertVerify)) {}

conn::Task<Result<Message>> dnsOverHTTPS::exchangeHTTPS(const Message& query) {
  auto wire = message::Pack(query, true);
  if (!wire) co_return Errorf("packing message: %s", wire.error().text());
  const std::string url = RequestURL(url_, *wire);
  const std::string shown = RequestURL(addr_, *wire);

  http::RequestOptions options;
  options.SizeLimit = kMaxBody;
  options.TLS.NameCertVerify = nameCertVerify_;
  options.TLS.TLSConfig = std::make_shared<component::ca::TLSConfig>();
  options.TLS.TLSConfig->InsecureSkipVerify = skipCertVerify_;
  auto dialer = dialer_;
  options.Dial = [dialer](context::cancel::ContextPtr ctx,
                          std::string address) -> conn::Task<Result<conn::ConnPtr>> {
    auto dialing = dialer->DialContext(std::move(ctx), "tcp", std::move(address));
    co_return co_await std::move(dialing);
  };

  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, conn::Clock::now() + kRequestTimeout);
  auto requesting = http::HttpRequest(ctx, url, "GET", {{"Accept", {"application/dns-message"}}},
                                      "", std::move(options));
  Result<http::Response> response = co_await std::move(requesting);
  cancel();
  if (!response) co_return Errorf("requesting %s: %s", shown, response.error().text());
  if (response->Status != 200)
    co_return Errorf("expected status %d, got %d from %s", 200, response->Status, shown);
  const auto* body = reinterpret_cast<const uint8_t*>(response->Body.data());
  auto answer = message::Unpack(std::span<const uint8_t>(body, response->Body.size()));
  if (!answer) {
    co_return Errorf("unpacking response from %s: body is %s: %s", shown, response->Body,
                     answer.error().text());
  }
  if (answer->header.id != 0) co_return ErrIdMismatch;
  co_return std::move(*answer);
}

awaitable<Result<Message>> dnsOverHTTPS::ExchangeContext(const Message& msg) {
  // Without QUIC, a list of "h3" alone leaves no transport to make.
  if (!Has(httpVersions_, "http/1.1") && !Has(httpVersions_, "h2")) {
    co_return Errorf("failed to init http client: [%s] initializing http transport: %s", addr_,
                     "HTTP1/1 and HTTP2 are not supported by this upstream");
  }
  // Id 0 lets caches in between share answers (RFC 8484, 4.1); the caller gets its own back.
  Message query = msg;
  query.header.id = 0;
  auto exchanging = exchangeHTTPS(query);
  Result<Message> answer = co_await std::move(exchanging);
  if (answer) answer->header.id = msg.header.id;
  co_return answer;
}

std::shared_ptr<dnsOverHTTPS> newDoHClient(const std::string& url,
                                           std::shared_ptr<component::resolver::Resolver> r,
                                           bool preferH3,
                                           const std::map<std::string, std::string>& params,
                                           std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                           const std::string& proxy_name) {
  auto param = [&params](const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  std::vector<std::string> versions = {"http/1.1", "h2"};
  if (param("h3") == "true") {
    versions = {"h3"};
  } else if (preferH3) {
    versions = {"http/1.1", "h2", "h3"};
  }
  return std::make_shared<dnsOverHTTPS>(
      url, tunnel::NewDNSDialer(std::move(r), std::move(proxy_adapter), proxy_name),
      std::move(versions), param("skip-cert-verify") == "true", param("name-cert-verify"));
}

}  // namespace tarsel::dns
