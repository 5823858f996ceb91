#include "adapter/outbound/http.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/version.hpp>

#include "adapter/outbound/connect_reply.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/server_tls.h"
#include "common/net/cached_conn.h"
#include "common/net/context_conn.h"
#include "common/net/wrappers.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
using common::structure::Field;

const common::structure::FieldTable& HttpOption::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<HttpOption>(),
      {
          Field("UserName", &HttpOption::UserName, R"(proxy:"username,omitempty")"),
          Field("Password", &HttpOption::Password, R"(proxy:"password,omitempty")"),
          Field("TLS", &HttpOption::TLS, R"(proxy:"tls,omitempty")"),
          Field("SNI", &HttpOption::SNI, R"(proxy:"sni,omitempty")"),
      },
      CertificateFields<HttpOption>(),
      {
          Field("Headers", &HttpOption::Headers, R"(proxy:"headers,omitempty")"),
      },
  });
  return t;
}

namespace {

// Read-ahead for the response head.
constexpr size_t kReadAhead = 4096;

bool SplitsRequest(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string Base64(const std::string& text) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(text.size()), '\0');
  out.resize(b64::encode(out.data(), text.data(), text.size()));
  return out;
}

}  // namespace

Http::Http(BaseOption base, HttpOption option, component::ca::TLSConfigPtr tlsConfig)
    : StreamStepAdapter(std::move(base), option.Basic),
      user_(option.UserName),
      pass_(option.Password),
      tlsConfig_(std::move(tlsConfig)),
      option_(std::move(option)) {}

Task<Result<nc::ConnPtr>> Http::StreamConnContext(context::ContextPtr ctx, nc::ConnPtr c,
                                                  constant::MetadataPtr metadata) {
  auto secured = co_await SecureServerConn(ctx, c, tlsConfig_, Addr());
  if (!secured) co_return secured.error();
  co_return co_await shakeHandContext(ctx, *secured, *metadata);
}

Task<Result<nc::ConnPtr>> Http::shakeHandContext(context::ContextPtr ctx, nc::ConnPtr c,
                                                 const constant::Metadata& metadata) {
  auto guard = common::net::SetupContextForConn(ctx, c);
  const std::string target = metadata.RemoteAddress();

  std::map<std::string, std::string> headers;
  headers["User-Agent"] = BOOST_BEAST_VERSION_STRING;
  headers["Proxy-Connection"] = "Keep-Alive";
  headers["Host"] = target;
  for (const auto& [name, value] : option_.Headers)
    headers[name] = value;
  if (!user_.empty() && !pass_.empty()) {
    headers["Proxy-Authorization"] = "Basic " + Base64(user_ + ":" + pass_);
  }
  std::string request = "CONNECT " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers)
    request += name + ": " + value + "\r\n";
  request += "\r\n";

  Error err;
  std::vector<uint8_t> head;
  ConnectReplyHead reply;
  nc::IoResult w = co_await c->Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  err = w.err;
  while (!err) {
    size_t have = head.size();
    head.resize(have + kReadAhead);
    nc::IoResult r = co_await c->Read(std::span<uint8_t>(head.data() + have, kReadAhead));
    head.resize(have + r.n);
    reply = ParseConnectReplyHead(head);
    if (reply.err) {
      err = reply.err;
    } else if (reply.complete) {
      break;
    } else if (r.err) {
      err = r.err;
    }
  }
  co_await guard.Done(&err);
  if (err) co_return err;
  if (Error status = ConnectStatusError(reply.status, reply.reason)) co_return status;
  if (reply.length == head.size()) co_return c;
  // The server spoke first through the tunnel: those bytes come first.
  auto rest = std::make_shared<std::vector<uint8_t>>(head.begin() + reply.length, head.end());
  nc::ConnPtr cached = common::net::NewCachedConn(c, *rest);
  co_return common::net::NewRefConn(cached, rest);
}

Result<std::shared_ptr<Http>> NewHttp(HttpOption option) {
  for (const auto& [name, value] : option.Headers) {
    if (SplitsRequest(name) || SplitsRequest(value)) {
      return Errorf("header %q contains CR, LF or NUL", name);
    }
  }
  auto tlsConfig = NewServerTLSConfig(option, option.SNI.empty() ? option.Server : option.SNI);
  if (!tlsConfig) return tlsConfig.error();
  BaseOption base =
      NewBaseOption(option.Name, JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port)),
                    constant::AdapterType::Http, false, option.Basic);
  return std::make_shared<Http>(std::move(base), std::move(option), std::move(*tlsConfig));
}

}  // namespace tarsel::adapter::outbound
