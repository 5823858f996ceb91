#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/convert/base64.h"
#include "common/net/buffered_conn.h"
#include "common/net/context_conn.h"
#include "common/net/websocket.h"
#include "component/tls/fingerprint.h"
#include "log/log.h"
#include "transport/layer/layer_conn.h"
#include "transport/vmess/http_head.h"
#include "transport/vmess/tls.h"
#include "transport/vmess/websocket.h"
#include "transport/vmess/websocket_conn.h"
#include "transport/vmess/websocket_early_data.h"
#include "transport/vmess/websocket_handshake.h"

namespace tarsel::transport::vmess {

namespace nc = common::net::conn;
namespace tls = component::tls;

const Error kErrSecAcceptMismatch = Error::New("unexpected Sec-Websocket-Accept");

namespace {

// What no configured "User-Agent" sends: a common browser, as CDNs expect one.
constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

struct SplitPath {
  std::string path;
  std::string query;
};

SplitPath Split(const std::string& raw) {
  SplitPath s;
  const size_t q = raw.find('?');
  s.path = raw.substr(0, q);
  if (q != std::string::npos) s.query = raw.substr(q + 1);
  if (s.path.empty() || s.path[0] != '/') s.path.insert(s.path.begin(), '/');
  return s;
}

nc::Task<Result<nc::ConnPtr>> SecureConn(context::ContextPtr ctx, nc::ConnPtr c,
                                         const WebsocketConfig& config) {
  component::ca::TLSConfigPtr tls_config = config.TLSConfig;
  if (!tls_config) {
    auto fresh = std::make_shared<component::ca::TLSConfig>();
    fresh->NextProtos = {"http/1.1"};
    component::ca::Option ca;
    ca.TLSConfig = fresh;
    auto made = component::ca::GetTLSConfig(ca);
    if (!made) co_return made.error();
    tls_config = *made;
  }
  if (tls_config->ServerName.empty() && !tls_config->InsecureSkipVerify) {
    tls_config = std::make_shared<component::ca::TLSConfig>(*tls_config);
    tls_config->ServerName = config.Host;
  }
  auto [preset, found] = tls::GetFingerprint(config.ClientFingerprint);
  std::optional<tls::ClientHelloPreset> shaped;
  if (found) shaped = preset;
  const component::ech::ConfigPtr ech = config.ECHConfig;
  co_return co_await ClientHandshake(std::move(ctx), std::move(c), tls_config, shaped, ech, true);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// v2ray's HTTP upgrade with fast open: the answer is read and checked at the first read.
class FastOpenConn final : public layer::LayerConn {
 public:
  explicit FastOpenConn(std::shared_ptr<common::net::BufferedConn> inner)
      : LayerConn(inner), buffered_(std::move(inner)) {}
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override {
    if (!checked_) {
      checked_ = true;
      Result<HttpHead> answer = co_await ReadHttpHead(*buffered_);
      if (!answer) {
        failure_ = answer.error();
      } else {
        failure_ = CheckUpgradeAnswer(*answer);
      }
    }
    if (failure_) co_return nc::IoResult{0, failure_};
    co_return co_await inner_->Read(p);
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

 private:
  // inner_ as what it is: the upgrade answer is read through its buffer.
  std::shared_ptr<common::net::BufferedConn> buffered_;
  bool checked_ = false;
  Error failure_;
};

}  // namespace

Error CheckUpgradeAnswer(const HttpHead& answer) {
  if (answer.status != 101 || !SameIgnoringCase(answer.Get("Connection"), "upgrade") ||
      !SameIgnoringCase(answer.Get("Upgrade"), "websocket")) {
    return Errorf("unexpected status: %s", answer.StatusText());
  }
  return Error{};
}

void ApplyEarlyDataQuery(WebsocketConfig& config) {
  SplitPath s = Split(config.Path);
  std::map<std::string, std::string> params;
  std::optional<std::string> ed;
  size_t at = 0;
  while (at <= s.query.size() && !s.query.empty()) {
    size_t amp = s.query.find('&', at);
    if (amp == std::string::npos) amp = s.query.size();
    const std::string pair = s.query.substr(at, amp - at);
    const size_t eq = pair.find('=');
    const std::string name = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (name == "ed") {
      if (!ed) ed = value;
    } else if (!pair.empty()) {
      params.emplace(name, value);
    }
    at = amp + 1;
  }
  if (!ed || ed->empty()) return;
  int limit = 0;
  auto [end, ec] = std::from_chars(ed->data(), ed->data() + ed->size(), limit);
  if (ec != std::errc{} || end != ed->data() + ed->size()) return;
  config.MaxEarlyData = limit;
  config.EarlyDataHeaderName = "Sec-WebSocket-Protocol";
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += name + "=" + value;
  }
  config.Path = s.path + (query.empty() ? "" : "?" + query);
}

std::string UpgradeRequest(const WebsocketConfig& config, const std::string& key,
                           const std::string& early) {
  SplitPath s = Split(config.Path);
  std::map<std::string, std::vector<std::string>> headers;
  std::string host = config.Host;
  for (const auto& [name, values] : config.Headers) {
    const std::string canonical = CanonicalHeaderName(name);
    if (canonical == "Host") {
      if (!values.empty()) host = values.front();
      continue;
    }
    auto& slot = headers[canonical];
    slot.insert(slot.end(), values.begin(), values.end());
  }
  headers["Connection"] = {"Upgrade"};
  headers["Upgrade"] = {"websocket"};
  if (!config.V2rayHttpUpgrade) {
    headers["Sec-Websocket-Key"] = {key};
    headers["Sec-Websocket-Version"] = {"13"};
  }
  if (!early.empty()) {
    if (!config.EarlyDataHeaderName.empty()) {
      headers[CanonicalHeaderName(config.EarlyDataHeaderName)] = {early};
    } else {
      s.path += early;
    }
  }
  std::string user_agent = kBrowserUserAgent;
  if (auto ua = headers.find("User-Agent"); ua != headers.end()) {
    if (!ua->second.empty()) user_agent = ua->second.front();
    headers.erase(ua);
  }
  std::string out = "GET " + s.path + (s.query.empty() ? "" : "?" + s.query) + " HTTP/1.1\r\n";
  out += "Host: " + host + "\r\n";
  out += "User-Agent: " + user_agent + "\r\n";
  for (const auto& [name, values] : headers)
    for (const std::string& v : values)
      out += name + ": " + v + "\r\n";
  out += "\r\n";
  return out;
}

nc::Task<Result<nc::ConnPtr>> ClientHandshake(context::ContextPtr ctx, nc::ConnPtr c,
                                              WebsocketConfig config, std::string early) {
  if (config.TLS) {
    Result<nc::ConnPtr> secured = co_await SecureConn(ctx, c, config);
    if (!secured) co_return secured.error();
    c = *secured;
  }
  std::string key;
  if (!config.V2rayHttpUpgrade) {
    std::array<unsigned char, 16> nonce;
    if (RAND_bytes(nonce.data(), nonce.size()) != 1) {
      co_return Errorf("rand read error: %w", Error::New("no secure random bytes"));
    }
    key = common::convert::EncodeBase64(
        common::convert::kStdEncoding,
        std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
  }
  const std::string request = UpgradeRequest(config, key, early);

  std::optional<common::net::ContextGuard> guard;
  if (ctx && ctx->CanEnd()) guard.emplace(common::net::SetupContextForConn(ctx, c));
  auto finish = [&guard](Error err) -> nc::Task<Error> {
    if (guard) co_await guard->Done(&err);
    co_return err;
  };

  nc::IoResult w = co_await c->Write(
      std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
  if (w.err) {
    Error err = co_await finish(w.err);
    co_return err;
  }
  std::shared_ptr<common::net::BufferedConn> buffered = common::net::NewBufferedConn(c);
  if (config.V2rayHttpUpgrade && config.V2rayHttpUpgradeFastOpen) {
    const Error none;
    Error err = co_await finish(none);
    if (err) co_return err;
    co_return nc::ConnPtr(std::make_shared<FastOpenConn>(buffered));
  }
  Result<HttpHead> answer = co_await ReadHttpHead(*buffered);
  Error err = answer ? CheckUpgradeAnswer(*answer) : answer.error();
  if (!err && !config.V2rayHttpUpgrade && log::Level() == log::DEBUG) {
    const std::string accept = answer->Get("Sec-Websocket-Accept");
    if (accept.size() != 28) {
      err = Errorf("unexpected Sec-Websocket-Accept length: %d", accept.size());
    } else if (accept != common::net::GetWebSocketSecAccept(key)) {
      err = kErrSecAcceptMismatch;
    }
  }
  if (!err && config.OnUpgradeAnswer) {
    auto seeing = config.OnUpgradeAnswer(*answer);
    err = co_await std::move(seeing);
  }
  err = co_await finish(err);
  if (err) co_return err;
  if (config.V2rayHttpUpgrade) co_return nc::ConnPtr(buffered);
  co_return nc::ConnPtr(std::make_shared<WebsocketConn>(buffered, WebsocketSide::kClient));
}

nc::Task<Result<nc::ConnPtr>> StreamWebsocketConn(context::ContextPtr ctx, nc::ConnPtr c,
                                                  WebsocketConfig config) {
  ApplyEarlyDataQuery(config);
  if (config.MaxEarlyData <= 0) {
    co_return co_await ClientHandshake(std::move(ctx), std::move(c), std::move(config), "");
  }
  co_return nc::ConnPtr(std::make_shared<WebsocketEarlyDataConn>(std::move(c), std::move(config)));
}

}  // namespace tarsel::transport::vmess
