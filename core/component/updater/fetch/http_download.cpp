#include "component/updater/fetch/http_download.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "component/http/client.h"
#include "context/cancel/context.h"

namespace tarsel::component::updater {

namespace {

// The largest body accepted; geodata files are tens of megabytes.
constexpr int64_t kMaxBody = 512ll * 1024 * 1024;

}  // namespace

Result<HttpResponse> HttpGet(const std::string& url, std::chrono::seconds timeout,
                             HttpGetOptions get_options) {
  // The updaters run on threads of their own: the request runs to its end on a private loop.
  boost::asio::io_context ioc;
  auto bounded = context::cancel::Context::WithDeadline(context::cancel::Context::Background(),
                                                        ioc.get_executor(),
                                                        common::net::conn::Clock::now() + timeout);
  const context::cancel::ContextPtr ctx = bounded.first;
  http::RequestOptions options;
  options.SizeLimit = get_options.size_limit > 0 ? get_options.size_limit : kMaxBody;
  options.TLS.ZeroTrust = get_options.zero_trust;
  Result<http::Response> response = Error::New("request did not finish");
  boost::asio::co_spawn(
      ioc,
      [&response, ctx, cancel = bounded.second, url, options]() -> common::net::conn::Task<void> {
        response = co_await http::HttpRequest(ctx, url, "GET", {}, "", options);
        cancel();  // stops the deadline's timer, so the loop ends with the request
      },
      boost::asio::detached);
  ioc.run();
  if (!response.ok()) return response.error();
  HttpResponse out;
  out.Status = response->Status;
  out.StatusLine = response->StatusLine;
  out.Body = std::move(response->Body);
  return out;
}

}  // namespace tarsel::component::updater
