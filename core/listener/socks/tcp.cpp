#include "listener/socks/tcp.h"

#include <boost/asio/co_spawn.hpp>

#include "adapter/inbound/builders.h"
#include "listener/socks/associations.h"
#include "transport/socks4/server_handshake.h"
#include "transport/socks5/server_handshake.h"

namespace tarsel::listener::socks {

namespace conn = common::net::conn;

namespace {

constexpr uint8_t kCmdUDPAssociate = 3;

// Holds back the SOCKS4 handshake's reply, so that the listener can still refuse a
// destination it cannot carry instead of granting it and then closing.
class HeldReplyConn final : public conn::Conn {
 public:
  explicit HeldReplyConn(ConnPtr inner) : inner_(std::move(inner)) {}
  std::vector<uint8_t> held;

  conn::Executor get_executor() override { return inner_->get_executor(); }
  Task<conn::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    held.insert(held.end(), p.begin(), p.end());
    co_return conn::IoResult{p.size(), {}};
  }
  Error Close() override { return inner_->Close(); }
  conn::Addr LocalAddr() override { return inner_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return inner_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(conn::Deadline t) override { return inner_->SetWriteDeadline(t); }

 private:
  ConnPtr inner_;
};

constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks4Rejected = 93;

Additions WithUser(const Additions& additions, const std::string& user) {
  Additions out = additions;
  out.push_back(adapter::inbound::WithInUser(user));
  return out;
}

Task<void> HandleSocks(ConnPtr c, TunnelPtr tunnel, auth::AuthStorePtr store, Additions additions) {
  auto buffered = common::net::NewBufferedConn(c);
  auto first = co_await buffered->Peek(1);
  if (first.err || first.bytes.empty()) {
    buffered->Close();
    co_return;
  }
  switch (first.bytes[0]) {
    case 4:
      co_await HandleSocks4(buffered, tunnel, store, additions);
      break;
    case 5:
      co_await HandleSocks5(buffered, tunnel, store, additions);
      break;
    default:
      buffered->Close();
  }
}

}  // namespace

Task<void> HandleSocks4(std::shared_ptr<common::net::BufferedConn> c, TunnelPtr tunnel,
                        auth::AuthStorePtr store, Additions additions) {
  auth::AuthenticatorPtr authenticator = store ? store->Authenticator() : nullptr;
  HeldReplyConn held(c);
  auto shake = co_await transport::socks4::ServerHandshake(held, authenticator);
  auto target = shake.err ? std::nullopt : transport::socks5::ParseAddr(shake.target);
  if (!shake.err && !target && held.held.size() > 1) held.held[1] = kSocks4Rejected;
  if (!held.held.empty()) {
    auto w = co_await c->Write(held.held);
    if (w.err) shake.err = w.err;
  }
  if (shake.err || !target || held.held.size() < 2 || held.held[1] != kSocks4Granted) {
    c->Close();
    co_return;
  }
  component::listen::EndHandshake(*c);
  auto [accepted, metadata] = adapter::inbound::NewSocket(
      target->view(), c, constant::SOCKS4, WithUser(additions, authenticator ? shake.user : ""));
  tunnel->HandleTCPConn(accepted, metadata);
}

Task<void> HandleSocks5(std::shared_ptr<common::net::BufferedConn> c, TunnelPtr tunnel,
                        auth::AuthStorePtr store, Additions additions) {
  auth::AuthenticatorPtr authenticator = store ? store->Authenticator() : nullptr;
  // The association is counted before its reply leaves: the client's first datagram may
  // reach the UDP listener before this coroutine resumes after the write.
  std::optional<Association> association;
  auto count_association = [&association, &c](uint8_t command) {
    if (auto remote = c->RemoteAddr(); command == kCmdUDPAssociate && remote.IsIP())
      association.emplace(remote.IP());
  };
  auto shake = co_await transport::socks5::ServerHandshake(*c, authenticator, count_association);
  if (shake.err) {
    c->Close();
    co_return;
  }
  component::listen::EndHandshake(*c);
  if (shake.command == kCmdUDPAssociate) {
    uint8_t sink[512];
    for (;;) {
      auto r = co_await c->Read(sink);
      if (r.err) break;
    }
    c->Close();
    co_return;
  }
  auto [accepted, metadata] =
      adapter::inbound::NewSocket(shake.target.view(), c, constant::SOCKS5,
                                  WithUser(additions, authenticator ? shake.user : ""));
  tunnel->HandleTCPConn(accepted, metadata);
}

const sockets::ProxyKind kProxyKind = {"DEFAULT-SOCKS", "SOCKS proxy", HandleSocks};

}  // namespace tarsel::listener::socks
