/*
 * Detects the protocol of a new connection from its first bytes and runs the matching server on
 * it. Sniff collects bytes until they settle the kind, and ServeConn passes them on so that
 * nothing read is lost. For TLS it runs the handshake hook and then chooses by the negotiated ALPN
 * name.
 */
#include "component/httpserver/server.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/net/cached_conn.h"
#include "component/http2/session.h"
#include "component/httpserver/http1.h"

namespace tarsel::component::httpserver {
using common::net::conn::ConnPtr;
using common::net::conn::Task;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint8_t kTlsHandshakeRecord = 0x16;

// kNone means the connection ended or failed before its bytes settled the kind.
enum class Kind { kHttp1, kHttp2, kTls, kNone };

// Reads just enough to tell the kinds apart; what was read is kept in `preread`.
Task<Kind> Sniff(ConnPtr conn, std::vector<uint8_t>& preread) {
  uint8_t chunk[kPreface.size()];
  for (;;) {
    // Asks for no more than the rest of the 24-byte preface, so a read fits in chunk. After a
    // matching "PRI" it wants 21 more, and at 0 the whole preface has matched.
    size_t want = kPreface.size() - std::min(preread.size(), kPreface.size());
    if (want == 0) co_return Kind::kHttp2;
    auto r = co_await conn->Read({chunk, want});
    preread.insert(preread.end(), chunk, chunk + r.n);
    if (preread.empty()) {
      if (r.err) co_return Kind::kNone;
      continue;
    }
    if (preread[0] == kTlsHandshakeRecord) co_return Kind::kTls;
    size_t n = std::min(preread.size(), kPreface.size());
    // Compares only what has arrived. "GET" differs at its first byte, while a lone "P" still fits
    // both the preface and "POST", so reading goes on.
    if (std::memcmp(preread.data(), kPreface.data(), n) != 0) co_return Kind::kHttp1;
    if (r.err) co_return Kind::kNone;
  }
}

Task<void> ServeHttp2(ConnPtr conn, http2::Handler handler, const ServerOptions& options,
                      std::vector<uint8_t> preread) {
  auto session =
      http2::Session::Server(conn, std::move(handler), options.settings, std::move(preread));
  if (!session.ok()) {
    conn->Close();
    co_return;
  }
  co_await (*session)->Serve();
}

}  // namespace

// Keeps options by reference across its awaits, so the caller must keep them alive until it
// completes.
Task<void> ServeConn(ConnPtr conn, http2::Handler handler, const ServerOptions& options) {
  std::vector<uint8_t> preread;
  Kind kind = co_await Sniff(conn, preread);
  if (kind == Kind::kTls) {
    if (!options.tls) {
      conn->Close();
      co_return;
    }
    // The record already read goes through the handshake first.
    auto inner = common::net::NewCachedConn(conn, preread);
    auto accepted = co_await options.tls(inner);
    if (!accepted.ok()) {
      conn->Close();
      co_return;
    }
    // Any other ALPN result, including none, gets HTTP/1. No preread is passed because the sniffed
    // bytes went into the handshake.
    if (accepted->alpn == "h2") {
      co_await ServeHttp2(accepted->conn, std::move(handler), options, {});
    } else {
      co_await ServeHttp1(accepted->conn, std::move(handler), {});
    }
    co_return;
  }
  if (kind == Kind::kHttp2) {
    co_await ServeHttp2(conn, std::move(handler), options, std::move(preread));
  } else if (kind == Kind::kHttp1) {
    co_await ServeHttp1(conn, std::move(handler), std::move(preread));
  } else {
    conn->Close();
  }
}

}  // namespace tarsel::component::httpserver
