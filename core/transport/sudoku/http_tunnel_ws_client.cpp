// The client half of the ws tunnel: the upgrade on {root}/ws with the tunnel token, then the
// Sudoku connection in binary frames.
#include <chrono>

#include "transport/sudoku/http_tunnel_client.h"
#include "transport/sudoku/obfs/httpmask/legacy_header.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"
#include "transport/vmess/websocket.h"

namespace tarsel::transport::sudoku {

namespace httpmask = obfs::httpmask;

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
  config.Path = httpmask::JoinPathRoot(httpmask::NormalizePathRoot(options.path_root), "/ws") +
                "?auth=" + token;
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
  co_return *upgraded;
}

}  // namespace tarsel::transport::sudoku
