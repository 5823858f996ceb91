#include "dns/doh_http_client.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "common/convert/base64.h"
#include "component/ca/tls_config.h"
#include "component/http/client.h"
#include "component/http2/transport.h"
#include "component/tls/client.h"
#include "context/cancel/context.h"
#include "dns/upstream_tls.h"

namespace tarsel::dns {

namespace conn = common::net::conn;
namespace http = component::http;
namespace http2 = component::http2;
using context::cancel::Context;

namespace {

// Connection, handshake, request and body together.
constexpr auto kDoHRequestTimeout = std::chrono::seconds(5);
// An HTTP/2 connection that has been silent this long is pinged, so a dead one is noticed
// before a query waits on it.
constexpr auto kDoHPingInterval = std::chrono::seconds(30);

// A task's result by a default-constructible value, as a hop by co_spawn wants it.
template <class T>
conn::Task<std::optional<T>> Optional(conn::Task<T> task) {
  T out = co_await std::move(task);
  co_return std::optional<T>(std::move(out));
}

const Error ErrServerChoseHTTP1 = Error::New("server does not speak HTTP/2");

bool Allows(const std::vector<std::string>& protocols, const char* name) {
  return std::find(protocols.begin(), protocols.end(), name) != protocols.end();
}

// A failure after the request's own deadline passed counts as a time-out, whatever the layer
// below reported.
Error TimedOut(const Error& err, const context::cancel::ContextPtr& ctx) {
  const bool expired =
      ctx->Err() == context::cancel::kDeadlineExceeded || conn::Clock::now() >= ctx->Deadline();
  if (!expired || Is(err, context::cancel::kDeadlineExceeded)) return err;
  return Error::Wrapping(err.text(), {err, context::cancel::kDeadlineExceeded});
}

}  // namespace

Result<std::unique_ptr<dohHttpClient>> dohHttpClient::Make(
    const std::string& url, std::shared_ptr<tunnel::DNSDialer> dialer,
    std::vector<std::string> protocols, bool skipCertVerify, std::string nameCertVerify) {
  auto parsed = http::ParseUrl(url);
  if (!parsed) return parsed.error();
  return std::make_unique<dohHttpClient>(std::move(*parsed), std::move(dialer),
                                         std::move(protocols), skipCertVerify,
                                         std::move(nameCertVerify));
}

dohHttpClient::dohHttpClient(http::Url url, std::shared_ptr<tunnel::DNSDialer> dialer,
                             std::vector<std::string> protocols, bool skipCertVerify,
                             std::string nameCertVerify)
    : url_(std::move(url)),
      dialer_(std::move(dialer)),
      protocols_(std::move(protocols)),
      skipCertVerify_(skipCertVerify),
      nameCertVerify_(std::move(nameCertVerify)) {
  if (url_.scheme != "https" || !Allows(protocols_, "h2")) {
    http1_ = true;
    return;
  }
  authority_ = url_.HostField();
  path_ = url_.target.substr(0, url_.target.find('?')) + "?dns=";
  fields_ = {{"accept", "application/dns-message"}};
  if (url_.has_user) {
    fields_.emplace_back("authorization",
                         "Basic " + common::convert::EncodeBase64(common::convert::kStdEncoding,
                                                                  url_.user + ":" + url_.password));
  }
  http2::TransportOptions options;
  options.settings.ping_interval = kDoHPingInterval;
  // The transport is closed before this client goes away.
  options.dial = [this]() { return dialHTTP2(); };
  h2_ = std::make_unique<http2::Transport>(std::move(options));
}

dohHttpClient::~dohHttpClient() {
  Close();
}

void dohHttpClient::Close() {
  if (h2_) h2_->CloseAll();
}

conn::Task<Result<conn::ConnPtr>> dohHttpClient::dialHTTP2() {
  // The connection lives on a strand of its own, so that its session runs there whatever
  // executor the query that made it runs on.
  const conn::Executor strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto dialing =
      boost::asio::co_spawn(strand, Optional(dialHTTP2Here()), boost::asio::use_awaitable);
  std::optional<Result<conn::ConnPtr>> dialed = co_await std::move(dialing);
  co_return std::move(*dialed);
}

conn::Task<Result<conn::ConnPtr>> dohHttpClient::dialHTTP2Here() {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] =
      Context::WithDeadline(Context::Background(), ex, conn::Clock::now() + kDoHRequestTimeout);
  auto dialing = dialer_->DialContext(ctx, "tcp", url_.Address());
  Result<conn::ConnPtr> stream = co_await std::move(dialing);
  if (!stream) {
    Error why = TimedOut(stream.error(), ctx);
    cancel();
    co_return why;
  }
  auto settings = std::make_shared<component::ca::TLSConfig>();
  settings->ServerName = url_.host;
  settings->InsecureSkipVerify = skipCertVerify_;
  // HTTP/2 first: it carries concurrent queries on one connection.
  settings->NextProtos = {"h2"};
  if (Allows(protocols_, "http/1.1")) settings->NextProtos.push_back("http/1.1");
  auto tls = UpstreamTLSClient(*stream, settings, nameCertVerify_);
  if (!tls) {
    cancel();
    co_return tls.error();
  }
  auto handshaking = (*tls)->HandshakeContext(ctx);
  Error err = TimedOut(co_await std::move(handshaking), ctx);
  cancel();
  if (err) {
    (void)(*tls)->Close();
    co_return err;
  }
  if ((*tls)->NegotiatedProtocol() != "h2") {
    (void)(*tls)->Close();
    if (!Allows(protocols_, "http/1.1"))
      co_return Errorf("http2: unexpected ALPN protocol %q, want %q", (*tls)->NegotiatedProtocol(),
                       "h2");
    http1_ = true;
    co_return ErrServerChoseHTTP1;
  }
  h2_seen_ = true;
  co_return conn::ConnPtr(*tls);
}

conn::Task<Result<dohResponse>> dohHttpClient::Get(std::shared_ptr<const std::string> url,
                                                   context::cancel::ContextPtr caller) {
  if (!http1_) {
    auto requesting = getHTTP2(url, caller);
    Result<dohResponse> response = co_await std::move(requesting);
    if (response || !Is(response.error(), ErrServerChoseHTTP1)) co_return response;
  }
  auto requesting = getHTTP1(url, caller);
  Result<dohResponse> response = co_await std::move(requesting);
  co_return response;
}

conn::Task<Result<dohResponse>> dohHttpClient::getHTTP2(std::shared_ptr<const std::string> url,
                                                        context::cancel::ContextPtr caller) {
  auto parsed = http::ParseUrl(*url);
  if (!parsed) co_return parsed.error();
  http2::ClientRequest request;
  request.method = "GET";
  request.scheme = "https";
  request.authority = parsed->HostField();
  request.path = parsed->target;
  request.fields = {{"accept", "application/dns-message"}};
  if (parsed->has_user) {
    request.fields.emplace_back(
        "authorization",
        "Basic " + common::convert::EncodeBase64(common::convert::kStdEncoding,
                                                 parsed->user + ":" + parsed->password));
  }

  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = Context::WithDeadline(caller, ex, conn::Clock::now() + kDoHRequestTimeout);
  // Open takes its arguments by reference: both outlive the await.
  const http2::ConnectionObtained not_told;
  auto opening = h2_->Open(request, not_told);
  Result<http2::StreamPtr> stream = co_await std::move(opening);
  if (!stream) {
    Error why = TimedOut(stream.error(), ctx);
    cancel();
    co_return why;
  }
  // Resetting the stream wakes whatever waits on it.
  auto stop = ctx->AfterFunc([s = *stream] { s->Reset(); });
  auto waiting = (*stream)->Response();
  Result<http2::ResponseHead> head = co_await std::move(waiting);
  dohResponse response;
  Error err;
  if (!head) {
    err = head.error();
  } else {
    response.status = head->status;
    std::vector<uint8_t> chunk(16 * 1024);
    while (response.status == 200) {
      auto reading = (*stream)->Read(chunk);
      conn::IoResult got = co_await std::move(reading);
      response.body.append(reinterpret_cast<const char*>(chunk.data()), got.n);
      if (response.body.size() > kMaxBody) {
        err = Errorf("body larger than %d bytes", kMaxBody);
        break;
      }
      if (Is(got.err, conn::kEOF)) break;
      if (got.err) {
        err = got.err;
        break;
      }
    }
  }
  stop();
  if (err) err = TimedOut(err, ctx);
  cancel();
  // Nothing more is wanted from the stream (a failed one, a body not read, or one too long).
  if (err || response.status != 200) (*stream)->Reset();
  if (err) co_return err;
  co_return response;
}

conn::Task<std::optional<Result<dohResponse>>> dohHttpClient::GetOnOpenConnection(
    std::shared_ptr<const std::string> dns) {
  using Out = std::optional<Result<dohResponse>>;
  if (http1_) co_return std::nullopt;
  auto request = std::make_shared<http2::ClientRequest>();
  request->method = "GET";
  request->scheme = "https";
  request->authority = authority_;
  request->path.reserve(path_.size() + dns->size());
  request->path.assign(path_).append(*dns);
  request->fields = fields_;
  const conn::Deadline deadline = conn::Clock::now() + kDoHRequestTimeout;
  auto exchanging = h2_->Exchange(std::move(request), kMaxBody, deadline, false);
  Result<http2::ClientResponse> response = co_await std::move(exchanging);
  if (!response) {
    if (Is(response.error(), http2::kNoFreeConnection)) co_return std::nullopt;
    // The request's own time-out, as a context's deadline would have ended it.
    if (Is(response.error(), conn::kTimeout)) {
      co_return Out(Error::Wrapping(response.error().text(),
                                    {response.error(), context::cancel::kDeadlineExceeded}));
    }
    co_return Out(response.error());
  }
  co_return Out(dohResponse{response->head.status, std::move(response->body)});
}

conn::Task<Result<dohResponse>> dohHttpClient::getHTTP1(std::shared_ptr<const std::string> url,
                                                        context::cancel::ContextPtr caller) {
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
  auto [ctx, cancel] = Context::WithDeadline(caller, ex, conn::Clock::now() + kDoHRequestTimeout);
  auto requesting = http::HttpRequest(ctx, *url, "GET", {{"Accept", {"application/dns-message"}}},
                                      "", std::move(options));
  Result<http::Response> response = co_await std::move(requesting);
  Error err = response ? Error{} : TimedOut(response.error(), ctx);
  cancel();
  if (err) co_return err;
  co_return dohResponse{response->Status, std::move(response->Body)};
}

}  // namespace tarsel::dns
