#include "dns/doh_client.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/convert/base64.h"
#include "common/net/conn/errors.h"
#include "common/strfmt/sprintf.h"
#include "component/ca/tls_config.h"
#include "context/cancel/context.h"
#include "dns/doh_http3_client.h"
#include "dns/doh_http_client.h"
#include "dns/own_task.h"
#include "dns/upstream_tls.h"
#include "log/log.h"

namespace tarsel::dns {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

// A query that waited this long for the client to be made gives up.
constexpr auto kClientWaitLimit = std::chrono::seconds(30);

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

// What of a body that is no DNS message goes into the error: enough to tell a captive portal's
// page or a proxy's error from a broken answer, quoted so that the server cannot write lines of
// its own into the log, and short so that it cannot flood it.
constexpr size_t kShownBody = 64;
std::string ShownBody(const std::string& body) {
  if (body.size() <= kShownBody) return Sprintf("%q", body);
  return Sprintf("%q", body.substr(0, kShownBody)) + Sprintf("... (%d bytes)", body.size());
}

// A fresh connection cures a time-out (the server or the path may have dropped the old one)
// and a QUIC connection that ended cleanly or went idle.
bool ShouldRetry(const Error& err) {
  return Is(err, context::cancel::kDeadlineExceeded) || Is(err, conn::kTimeout) ||
         isQUICRetryError(err);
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

dnsOverHTTPS::~dnsOverHTTPS() {
  ResetConnection();
}

std::shared_ptr<dohTransport> dnsOverHTTPS::CurrentClient() {
  std::lock_guard lock(clientMu_);
  return client_;
}

void dnsOverHTTPS::ResetConnection() {
  std::shared_ptr<dohTransport> old;
  {
    std::lock_guard lock(clientMu_);
    old = std::move(client_);
  }
  if (old) old->Close();
}

conn::Task<dnsOverHTTPS::Made> dnsOverHTTPS::createClient(context::cancel::ContextPtr caller) {
  auto parsed = component::http::ParseUrl(url_);
  if (!parsed) co_return Errorf("[%s] initializing http transport: %w", addr_, parsed.error());
  const bool supportsH3 = Has(httpVersions_, "h3");
  const bool supportsHTTP = Has(httpVersions_, "http/1.1") || Has(httpVersions_, "h2");
  // Plain HTTP is HTTP/1.1 over TCP whatever the versions allowed.
  if (parsed->scheme != "http") {
    auto settings = std::make_shared<component::ca::TLSConfig>();
    settings->ServerName = parsed->host;
    settings->InsecureSkipVerify = skipCertVerify_;
    settings->NextProtos = httpVersions_;
    auto tls = UpstreamTLSConfig(settings, nameCertVerify_);
    if (!tls) co_return Errorf("[%s] initializing http transport: %w", addr_, tls.error());

    Error h3_err;
    if (supportsH3) {
      auto resolving = resolveH3Server(dialer_, *parsed, caller);
      Result<conn::Addr> server = co_await std::move(resolving);
      if (!server) {
        h3_err = server.error();
      } else if (supportsHTTP) {
        auto probing = probeH3(dialer_, *parsed, addr_, *server, *tls, caller);
        h3_err = co_await std::move(probing);
      }
      if (!h3_err) {
        log::Debugln("[%s] using HTTP/3 for this upstream: QUIC was faster", addr_);
        auto quic_tls = std::make_shared<component::ca::TLSConfig>(**tls);
        quic_tls->NextProtos = {"h3"};
        co_return std::shared_ptr<dohTransport>(
            std::make_shared<dohHttp3Client>(*parsed, *server, dialer_, std::move(quic_tls)));
      }
    } else {
      h3_err = Error::New("HTTP3 support is not enabled");
    }
    log::Debugln("[%s] using HTTP/2 for this upstream: %s", addr_,
                 supportsH3 ? h3_err.text() : std::string("<nil>"));
    if (!supportsHTTP) {
      co_return Errorf("[%s] initializing http transport: %w", addr_,
                       Error::New("HTTP1/1 and HTTP2 are not supported by this upstream"));
    }
  }
  auto made = dohHttpClient::Make(url_, dialer_, httpVersions_, skipCertVerify_, nameCertVerify_);
  if (!made) co_return Errorf("[%s] initializing http transport: %w", addr_, made.error());
  co_return std::shared_ptr<dohTransport>(std::move(*made));
}

conn::Task<Result<dnsOverHTTPS::Obtained>> dnsOverHTTPS::getClient(
    context::cancel::ContextPtr caller) {
  std::shared_ptr<dohTransport> kept;
  {
    std::lock_guard lock(clientMu_);
    kept = client_;
  }
  if (kept) co_return Obtained{kept, true};
  const conn::Clock::duration waited = co_await creating_.Take();
  {
    std::lock_guard lock(clientMu_);
    kept = client_;
  }
  if (kept) {
    creating_.Give();
    co_return Obtained{kept, true};
  }
  if (waited > kClientWaitLimit) {
    creating_.Give();
    co_return Errorf("timeout exceeded: %s",
                     Sprintf("%.3fs", std::chrono::duration<double>(waited).count()));
  }
  log::Debugln("creating a new http client");
  auto making = createClient(caller);
  Made made = co_await std::move(making);
  {
    std::lock_guard lock(clientMu_);
    client_ = made ? *made : nullptr;
  }
  creating_.Give();
  if (!made) co_return made.error();
  co_return Obtained{*made, false};
}

conn::Task<dnsOverHTTPS::Made> dnsOverHTTPS::resetClient(Error cause,
                                                         context::cancel::ContextPtr caller) {
  co_await creating_.Take();
  std::shared_ptr<dohTransport> old;
  {
    std::lock_guard lock(clientMu_);
    old = std::move(client_);
  }
  // Requests still running on the old client fail now; each query re-creates on its own.
  if (old) old->Close();
  log::Debugln("re-creating the http client due to %s", cause.text());
  auto making = createClient(caller);
  Made made = co_await std::move(making);
  {
    std::lock_guard lock(clientMu_);
    client_ = made ? *made : nullptr;
  }
  creating_.Give();
  co_return made;
}

namespace {

// The query in the form "dns=" carries: packed with id 0, which lets caches in between share
// answers (RFC 8484, 4.1); the caller gets its own id back.
Result<std::vector<uint8_t>> PackQuery(const Message& msg) {
  auto wire = component::dns::message::Pack(msg, true);
  if (!wire) return Errorf("packing message: %w", wire.error());
  (*wire)[0] = 0;
  (*wire)[1] = 0;
  return wire;
}

std::string Encoded(const std::vector<uint8_t>& wire) {
  std::string_view bytes(reinterpret_cast<const char*>(wire.data()), wire.size());
  return common::convert::EncodeBase64(common::convert::kRawURLEncoding, bytes);
}

}  // namespace

Result<Message> dnsOverHTTPS::answerOf(Result<dohResponse> response,
                                       const std::vector<uint8_t>& wire) const {
  // Only errors name the request, with the password masked.
  auto shown = [&] { return RequestURL(addr_, wire); };
  if (!response) return Errorf("requesting %s: %w", shown(), response.error());
  if (response->status != 200)
    return Errorf("expected status %d, got %d from %s", 200, response->status, shown());
  const auto* body = reinterpret_cast<const uint8_t*>(response->body.data());
  auto answer =
      component::dns::message::Unpack(std::span<const uint8_t>(body, response->body.size()));
  if (!answer) {
    return Errorf("unpacking response from %s: body is %s: %w", shown(), ShownBody(response->body),
                  answer.error());
  }
  if (answer->header.id != 0) return ErrIdMismatch;
  return std::move(*answer);
}

conn::Task<Result<Message>> dnsOverHTTPS::exchangeHTTPS(std::shared_ptr<dohTransport> client,
                                                        std::shared_ptr<const Query> query,
                                                        context::cancel::ContextPtr caller) {
  auto url = std::make_shared<const std::string>(RequestURL(url_, query->wire));
  auto requesting = client->Get(url, caller);
  Result<dohResponse> response = co_await std::move(requesting);
  co_return answerOf(std::move(response), query->wire);
}

conn::Task<Result<Message>> dnsOverHTTPS::exchange(std::shared_ptr<const Query> query,
                                                   context::cancel::ContextPtr caller) {
  Result<Obtained> obtained = Errorf("no client");
  Result<Message> answer = Errorf("no answer");
  if (query->first_failure) {
    // The request went out on the kept client already.
    obtained = Obtained{query->kept, true};
    answer = *query->first_failure;
  } else {
    auto getting = getClient(caller);
    obtained = co_await std::move(getting);
    if (!obtained) co_return Errorf("failed to init http client: %w", obtained.error());
    auto first = exchangeHTTPS(obtained->client, query, caller);
    answer = co_await std::move(first);
  }
  // A kept client may hold connections the server or the path has silently dropped.
  for (int retry = 0;
       !answer && !caller->Err() && obtained->kept && ShouldRetry(answer.error()) && retry < 2;
       ++retry) {
    auto resetting = resetClient(answer.error(), caller);
    Made fresh = co_await std::move(resetting);
    if (!fresh) co_return Errorf("failed to reset http client: %w", fresh.error());
    auto again = exchangeHTTPS(*fresh, query, caller);
    answer = co_await std::move(again);
  }
  // The caller gave up: nothing was wrong with the client.
  if (!answer && caller->Err()) co_return answer;
  if (!answer) {
    // The next query starts on new connections.
    auto resetting = resetClient(answer.error(), caller);
    Made fresh = co_await std::move(resetting);
    co_return Errorf("%w (resErr:%s)", answer.error(),
                     fresh ? std::string("<nil>") : fresh.error().text());
  }
  co_return answer;
}

awaitable<Result<Message>> dnsOverHTTPS::ExchangeContext(const Message& msg) {
  auto wire = PackQuery(msg);
  if (!wire) co_return wire.error();
  auto query = std::make_shared<Query>();
  query->wire = std::move(*wire);
  // Straight on a connection of the kept client when one can take the query now: the
  // awaiting caller's cancellation ends that request by itself.
  if (auto kept = CurrentClient()) {
    auto dns = std::make_shared<const std::string>(Encoded(query->wire));
    auto requesting = kept->GetOnOpenConnection(std::move(dns));
    std::optional<Result<dohResponse>> direct = co_await std::move(requesting);
    if (direct) {
      Result<Message> answer = answerOf(std::move(*direct), query->wire);
      if (answer) {
        answer->header.id = msg.header.id;
        co_return answer;
      }
      const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return ErrCanceled;
      // What follows a failure (new clients, retries) goes the way below.
      query->kept = std::move(kept);
      query->first_failure = answer.error();
    }
  }
  auto cancellable = context::cancel::Context::WithCancel(context::cancel::Context::Background());
  context::cancel::ContextPtr caller = cancellable.first;
  context::cancel::CancelFunc give_up = cancellable.second;
  // The exchange runs on its own task, so that a caller who gives up is answered at once while
  // the request ends by itself and leaves the kept client as it is.
  std::shared_ptr<const Query> shared = std::move(query);
  auto waiting = AwaitOnOwnTask(shared_from_this(), exchange(shared, caller));
  std::optional<Result<Message>> answer = co_await std::move(waiting);
  give_up();
  if (!answer) co_return ErrCanceled;
  if (*answer) (*answer)->header.id = msg.header.id;
  co_return std::move(*answer);
}

std::shared_ptr<dnsOverHTTPS> newDoHClient(const std::string& url,
                                           std::shared_ptr<component::resolver::Resolver> r,
                                           bool preferH3,
                                           const std::map<std::string, std::string>& params,
                                           std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                           const std::string& proxy_name) {
  std::vector<std::string> versions = {"http/1.1", "h2"};
  if (UpstreamParam(params, "h3") == "true") {
    versions = {"h3"};
  } else if (preferH3) {
    versions = {"http/1.1", "h2", "h3"};
  }
  return std::make_shared<dnsOverHTTPS>(
      url, tunnel::NewDNSDialer(std::move(r), std::move(proxy_adapter), proxy_name),
      std::move(versions), UpstreamParam(params, "skip-cert-verify") == "true",
      UpstreamParam(params, "name-cert-verify"));
}

}  // namespace tarsel::dns
