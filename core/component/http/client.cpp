#include "component/http/client.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <sstream>

#include "common/strfmt/sprintf.h"
#include "common/utils/slices.h"
#include "common/utils/text.h"
#include "component/http/dial.h"
#include "component/http/message_io.h"
#include "component/http/settings.h"
#include "component/http/url.h"
#include "component/tls/client.h"

namespace tarsel::component::http {

namespace {

namespace beast_http = boost::beast::http;
using common::net::conn::ConnPtr;
using common::net::conn::Task;
using context::cancel::ContextPtr;

constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);
// Header blocks beyond this are no download answer.
constexpr uint32_t kHeaderLimit = 64 * 1024;

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// The request's fields as sent: each name once canonical, values in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

void SetField(Fields& fields, const std::string& name, std::string value) {
  std::erase_if(fields,
                [&name](const auto& f) { return common::utils::AsciiEqualFold(f.first, name); });
  fields.emplace_back(name, std::move(value));
}

bool HasField(const Fields& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (common::utils::AsciiEqualFold(f.first, name)) return true;
  }
  return false;
}

// Closes the stream when the context ends, and bounds its operations by the context's deadline.
class ContextGuard {
 public:
  ContextGuard(const ContextPtr& ctx, ConnPtr conn) : conn_(std::move(conn)) {
    if (!ctx) return;
    if (ctx->Deadline() != common::net::conn::kNoDeadline) conn_->SetDeadline(ctx->Deadline());
    if (ctx->CanEnd()) {
      stop_ = ctx->AfterFunc(
          [c = conn_, ex = conn_->get_executor()] { boost::asio::post(ex, [c] { c->Close(); }); });
    }
  }
  ~ContextGuard() {
    if (stop_) stop_();
    conn_->Close();
  }
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  ConnPtr conn_;
  std::function<bool()> stop_;
};

Task<Result<ConnPtr>> Open(const ContextPtr& ctx, const Url& url, const RequestOptions& options) {
  Result<ConnPtr> conn = Error::New("no connection");
  if (options.Dial) {
    conn = co_await options.Dial(ctx, url.Address());
  } else {
    conn = co_await DialStored(ctx, url.Address(), options.SpecialProxy);
  }
  if (!conn.ok() || url.scheme != "https") co_return conn;

  ca::Option tls_option = options.TLS;
  tls_option.TLSConfig = tls_option.TLSConfig
                             ? std::make_shared<ca::TLSConfig>(*tls_option.TLSConfig)
                             : std::make_shared<ca::TLSConfig>();
  tls_option.TLSConfig->ServerName = options.ServerName.empty() ? url.host : options.ServerName;
  tls_option.TLSConfig->NextProtos = {"http/1.1"};
  Result<ca::TLSConfigPtr> config = ca::GetTLSConfig(tls_option);
  if (!config.ok()) {
    (*conn)->Close();
    co_return config.error();
  }
  auto tls = tls::Client(*conn, *config);
  if (!tls.ok()) {
    (*conn)->Close();
    co_return tls.error();
  }
  auto deadline = common::net::conn::Clock::now() + kTlsHandshakeTimeout;
  if (ctx && ctx->Deadline() != common::net::conn::kNoDeadline && ctx->Deadline() < deadline) {
    deadline = ctx->Deadline();
  }
  (*conn)->SetDeadline(deadline);
  Error err = co_await (*tls)->HandshakeContext(ctx);
  (*conn)->SetDeadline(common::net::conn::kNoDeadline);
  if (err) {
    (*tls)->Close();
    co_return err;
  }
  co_return ConnPtr(*tls);
}

std::string RequestText(const std::string& method, const Url& url, const Fields& fields,
                        const std::string& body) {
  beast_http::request<beast_http::string_body> request;
  request.method_string(method);
  request.target(url.target);
  request.version(11);
  request.set(beast_http::field::host, url.HostField());
  for (const auto& [name, value] : fields) {
    // A caller's own Host (a reverse proxy keeping its client's) replaces the URL's.
    if (boost::beast::iequals(name, "host"))
      request.set(beast_http::field::host, value);
    else
      request.insert(name, value);
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.body() = body;
    request.prepare_payload();
  }
  request.set(beast_http::field::connection, "close");
  std::ostringstream out;
  out << request;
  return out.str();
}

Response HeadOf(const beast_http::response_header<>& message) {
  Response out;
  out.Status = message.result_int();
  out.StatusLine = Sprintf("%d %s", out.Status, std::string(message.reason()));
  for (const auto& field : message)
    out.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

Error TooLarge(int64_t limit) {
  return Error::Wrapping(Sprintf("http: response body too large (more than %d bytes)", limit),
                         {ErrBodyTooLarge()});
}

// What a failed read of an answer says: the parser's refusal, or why the stream ended.
Error ReadError(const MessageReader& in, const Error& err, int64_t limit) {
  if (in.ParseError() == beast_http::error::body_limit) return TooLarge(limit);
  if (in.ParseError())
    return Error::New(Sprintf("malformed HTTP response: %s", in.ParseError().message()));
  return err;
}

// Reads an answer's header; a 2xx answer's body is then for the caller.
Task<Result<Response>> ReadHead(MessageReader& in, ResponseParser& parser, int64_t limit) {
  parser.header_limit(kHeaderLimit);
  Error err = co_await in.ReadHeader(parser);
  if (err) co_return ReadError(in, err, limit);
  co_return HeadOf(parser.get());
}

bool Success(int status) {
  return status >= 200 && status <= 299;
}

// Reads one answer; the body only for 2xx statuses (and never for HEAD).
Task<Result<Response>> ReadResponse(ConnPtr conn, bool head, int64_t limit) {
  MessageReader in(std::move(conn));
  ResponseParser parser;
  parser.body_limit(static_cast<uint64_t>(limit));
  if (head) parser.skip(true);
  Result<Response> out = co_await ReadHead(in, parser, limit);
  if (!out.ok() || !Success(out->Status)) co_return out;
  BodyReader<false> body(in, parser);
  while (!body.Done()) {
    Result<std::span<const uint8_t>> piece = co_await body.Next();
    if (!piece.ok()) co_return ReadError(in, piece.error(), limit);
    if (out->Body.size() + piece->size() > static_cast<uint64_t>(limit)) co_return TooLarge(limit);
    out->Body.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  co_return out;
}

// Reads an answer's header, then hands its body on as it comes (2xx only).
Task<Result<Response>> ReadStreamedResponse(ConnPtr conn,
                                            const std::function<bool(std::string_view)>& on_body) {
  MessageReader in(std::move(conn));
  ResponseParser parser;
  parser.body_limit(boost::none);
  Result<Response> out = co_await ReadHead(in, parser, 0);
  if (!out.ok() || !Success(out->Status)) co_return out;
  BodyReader<false> body(in, parser);
  while (!body.Done()) {
    Result<std::span<const uint8_t>> piece = co_await body.Next();
    if (!piece.ok()) co_return ReadError(in, piece.error(), 0);
    if (piece->empty()) break;
    if (!on_body(std::string_view(reinterpret_cast<const char*>(piece->data()), piece->size())))
      break;
  }
  co_return out;
}

std::string Upper(std::string method) {
  for (char& c : method)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return method;
}

// The caller's fields under their canonical names, and our User-Agent unless they name one.
Fields RequestFields(const Header& header) {
  Fields fields;
  for (const auto& [name, values] : header) {
    for (const std::string& value : values)
      fields.emplace_back(common::utils::CanonicalHeaderName(name), value);
  }
  if (!HasField(fields, "User-Agent")) fields.emplace_back("User-Agent", UA());
  return fields;
}

using ReadAnswer = std::function<Task<Result<Response>>(ConnPtr)>;

// One request on a connection of its own, its answer read by `read`. Once the context has
// ended, its error stands for whatever failed.
Task<Result<Response>> Exchange(const ContextPtr& ctx, const Url& url,
                                const RequestOptions& options, const std::string& method,
                                const Fields& fields, const std::string& body,
                                const ReadAnswer& read) {
  if (ctx && ctx->Err()) co_return ctx->Err();
  Result<ConnPtr> conn = co_await Open(ctx, url, options);
  if (!conn.ok()) co_return conn.error();
  Result<Response> response = Error::New("no response");
  {
    ContextGuard guard(ctx, *conn);
    const std::string request = RequestText(method, url, fields, body);
    common::net::conn::IoResult sent =
        co_await (*conn)->Write({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
    if (sent.err) {
      response = sent.err;
    } else {
      auto reading = read(*conn);
      response = co_await std::move(reading);
    }
  }
  if (!response.ok() && ctx && ctx->Err()) co_return ctx->Err();
  co_return response;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string OpName(const std::string& method) {
  std::string op = method;
  for (size_t i = 1; i < op.size(); ++i)
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

}  // namespace

const Error& ErrBodyTooLarge() {
  static const Error sentinel = Error::New("http: response body too large");
  return sentinel;
}

std::string Response::Get(std::string_view name) const {
  for (const auto& f : Fields) {
    if (common::utils::AsciiEqualFold(f.first, name)) return f.second;
  }
  return "";
}

Task<Result<Response>> HttpRequest(ContextPtr ctx, std::string url_text, std::string method,
                                   Header header, std::string body, RequestOptions options) {
  method = Upper(std::move(method));
  Result<Url> url = ParseUrl(url_text);
  if (!url.ok()) co_return url.error();
  const int64_t limit = options.SizeLimit > 0 ? options.SizeLimit : kDefaultBodyLimit;

  Fields fields = RequestFields(header);
  if (url->has_user) {
    SetField(fields, "Authorization", "Basic " + Base64(url->user + ":" + url->password));
  }

  const std::string op = OpName(method);
  for (int hop = 0;; ++hop) {
    auto fail = [&op, &url](const Error& why) {
      return Error::Wrapping(Sprintf("%s %q: %s", op, url->Redacted(), why.text()), {why});
    };
    const bool head = method == "HEAD";
    const ReadAnswer read = [head, limit](ConnPtr c) {
      return ReadResponse(std::move(c), head, limit);
    };
    auto exchanging = Exchange(ctx, *url, options, method, fields, body, read);
    Result<Response> response = co_await std::move(exchanging);
    if (!response.ok()) co_return fail(response.error());

    const std::string location = response->Get("Location");
    if (!IsRedirect(response->Status) || location.empty()) co_return response;
    if (hop + 1 > kMaxRedirects) co_return fail(Error::New("stopped after 10 redirects"));
    Result<Url> next = ParseUrl(ResolveReference(*url, location));
    if (!next.ok()) co_return fail(next.error());
    if (url->scheme == "https" && next->scheme == "http") {
      co_return fail(Error::New("redirect from https to http refused"));
    }
    if (next->Origin() != url->Origin()) {
      std::erase_if(fields, [](const auto& f) {
        return common::utils::AsciiEqualFold(f.first, "Authorization") ||
               common::utils::AsciiEqualFold(f.first, "Cookie");
      });
    }
    if (response->Status == 303 || ((response->Status == 301 || response->Status == 302) &&
                                    method != "GET" && method != "HEAD")) {
      method = "GET";
      body.clear();
    }
    url = std::move(next);
  }
}

Task<Result<Response>> HttpStream(ContextPtr ctx, std::string url_text, std::string method,
                                  Header header, std::string body, RequestOptions options,
                                  std::function<bool(std::string_view)> on_body) {
  method = Upper(std::move(method));
  Result<Url> url = ParseUrl(url_text);
  if (!url.ok()) co_return url.error();
  const Fields fields = RequestFields(header);
  const ReadAnswer read = [&on_body](ConnPtr c) {
    return ReadStreamedResponse(std::move(c), on_body);
  };
  auto exchanging = Exchange(ctx, *url, options, method, fields, body, read);
  Result<Response> response = co_await std::move(exchanging);
  if (!response.ok()) {
    const Error& why = response.error();
    co_return Error::Wrapping(Sprintf("%s %q: %s", OpName(method), url->Redacted(), why.text()),
                              {why});
  }
  co_return response;
}

}  // namespace tarsel::component::http
