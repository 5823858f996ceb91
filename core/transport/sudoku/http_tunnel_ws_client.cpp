// The client half of the ws tunnel: the upgrade on {root}/ws with the tunnel token, then the
// Sudoku connection in binary frames.
#include <chrono>

#include "common/convert/base64.h"
#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"
#include "transport/sudoku/obfs/sudoku/words.h"
#include "transport/vmess/http_head.h"
#include "transport/vmess/websocket.h"

namespace tarsel::transport::sudoku {

namespace httpmask = obfs::httpmask;

namespace {

// The server's early payload rides the 101 answer in "X-Sudoku-Early".
conn::Task<Error> TakeEarlyAnswer(std::shared_ptr<TunnelEarlyHandshake> early,
                                  const vmess::HttpHead& answer) {
  const std::string value = obfs::sudoku::TrimSpace(answer.Get("X-Sudoku-Early"));
  if (value.empty()) co_return Error{};
  auto payload = common::convert::DecodeBase64(common::convert::kRawURLEncoding, value);
  if (!payload) co_return Errorf("decode early upgrade payload failed: %w", payload.error());
  auto handling = early->handle_response(std::vector<uint8_t>(payload->begin(), payload->end()));
  co_return co_await std::move(handling);
}

}  // namespace

conn::Task<Result<conn::ConnPtr>> DialWebSocketTunnel(context::ContextPtr ctx, conn::ConnPtr raw,
                                                      TunnelClientOptions options) {
  auto auth = httpmask::TunnelAuth::New(options.auth_key, std::chrono::seconds(0));
  // The server refuses a listener without a key; a client without one has nothing to prove.
  if (!auth) co_return Errorf("sudoku http tunnel: the tunnel key is empty");
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string token = auth->Token("ws", "GET", "/ws", now);
  vmess::WebsocketConfig config;
  config.Host = TunnelHostField(options.host, options.scheme);
  // Keys in sorted order: "auth" before "ed".
  config.Path = httpmask::JoinPathRoot(httpmask::NormalizePathRoot(options.path_root), "/ws") +
                "?auth=" + token;
  const std::shared_ptr<TunnelEarlyHandshake> early = options.early;
  if (early && !early->request_payload.empty()) {
    const auto& payload = early->request_payload;
    config.Path += "&ed=" + common::convert::EncodeBase64(
                                common::convert::kRawURLEncoding,
                                {reinterpret_cast<const char*>(payload.data()), payload.size()});
  }
  if (early && early->handle_response) {
    config.OnUpgradeAnswer = [early](const vmess::HttpHead& answer) {
      return TakeEarlyAnswer(early, answer);
    };
  }
  auto browser = httpmask::RandomBrowserFields();
  config.Headers["User-Agent"] = {std::string(browser.user_agent)};
  config.Headers["Accept"] = {std::string(browser.accept)};
  config.Headers["Accept-Language"] = {std::string(browser.accept_language)};
  config.Headers["Cache-Control"] = {"no-cache"};
  config.Headers["Pragma"] = {"no-cache"};
  config.Headers["X-Sudoku-Tunnel"] = {"ws"};
  config.Headers["X-Sudoku-Version"] = {"1"};
  config.Headers["Authorization"] = {"Bearer " + token};
  auto upgraded =
      co_await vmess::StreamWebsocketConn(std::move(ctx), std::move(raw), std::move(config));
  if (!upgraded) co_return Errorf("sudoku http tunnel: ws upgrade: %w", upgraded.error());
  auto wrapped = ApplyEarlyHandshake(*upgraded, options);
  if (!wrapped) (*upgraded)->Close();
  co_return wrapped;
}

}  // namespace tarsel::transport::sudoku
