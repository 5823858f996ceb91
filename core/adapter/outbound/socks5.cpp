/*
 * Reaches destinations through a SOCKS5 server, either by turning a stream to the server into one
 * to the destination or by opening a UDP association. Both ways call SecureServerConn first and
 * then clientHandshakeContext, with a different command and address. For UDP, the packet
 * connection and a detached watcher both hold the control connection and the socket, so the end of
 * the former closes the latter.
 */
#include "adapter/outbound/socks5.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/option_fields.h"
#include "adapter/outbound/resolve.h"
#include "adapter/outbound/server_tls.h"
#include "adapter/outbound/socks_addr.h"
#include "adapter/outbound/socks_packet_conn.h"
#include "common/net/context_conn.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;
namespace socks5 = transport::socks5;
using common::structure::Field;

const common::structure::FieldTable& Socks5Option::StructureFields() {
  static const common::structure::FieldTable t = JoinFields({
      ServerEntryFields<Socks5Option>(),
      {
          Field("UserName", &Socks5Option::UserName, R"(proxy:"username,omitempty")"),
          Field("Password", &Socks5Option::Password, R"(proxy:"password,omitempty")"),
          Field("TLS", &Socks5Option::TLS, R"(proxy:"tls,omitempty")"),
          Field("UDP", &Socks5Option::UDP, R"(proxy:"udp,omitempty")"),
      },
      CertificateFields<Socks5Option>(),
  });
  return t;
}

Socks5::Socks5(BaseOption base, Socks5Option option, component::ca::TLSConfigPtr tlsConfig)
    : StreamStepAdapter(std::move(base), option.Basic),
      option_(std::move(option)),
      tlsConfig_(std::move(tlsConfig)) {}

// An empty user name means no credentials at all; a password set without one is not passed on.
std::optional<socks5::User> Socks5::Credentials() const {
  if (option_.UserName.empty()) return std::nullopt;
  return socks5::User{option_.UserName, option_.Password};
}

Task<Result<nc::ConnPtr>> Socks5::StreamConnContext(context::ContextPtr ctx, nc::ConnPtr c,
                                                    constant::MetadataPtr metadata) {
  auto secured = co_await SecureServerConn(ctx, c, tlsConfig_, Addr());
  if (!secured) co_return secured.error();
  auto target = serializesSocksAddr(*metadata);
  if (!target) co_return target.error();
  // The handshake runs on the secured connection, not on c, and the caller gets that same
  // connection back. Of the CONNECT reply only the error matters; the bound address is not used.
  auto bound = co_await clientHandshakeContext(ctx, *secured, target->view(),
                                               socks5::Command::kConnect, Credentials());
  if (!bound) co_return bound.error();
  co_return *secured;
}

namespace {

// Keeps the association while the control connection lasts; then ends it.
Task<void> WatchControl(nc::ConnPtr control, nc::PacketConnPtr socket) {
  // What the server sends here is thrown away: the reads are there to notice the end of the
  // connection, and an error is the one way out of the loop.
  std::vector<uint8_t> discard(512);
  for (;;) {
    nc::IoResult r = co_await control->Read(discard);
    if (r.err) break;
  }
  control->Close();
  socket->Close();
}

}  // namespace

Task<Result<constant::PacketConnPtr>> Socks5::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  // Comes before any connection is opened, so this error and a failed dial return directly; later
  // errors go through fail.
  if (Error err = co_await Base::ResolveUDP(ctx, metadata)) co_return err;
  auto dialed = co_await dialer_->DialContext(ctx, "tcp", Addr());
  if (!dialed) co_return Errorf("%s connect error: %w", Addr(), dialed.error());
  nc::ConnPtr control = *dialed;
  // Captures control by reference, so once control is replaced by the secured connection below,
  // that is the one it closes.
  auto fail = [&](Error err) -> Result<constant::PacketConnPtr> {
    control->Close();
    return err;
  };

  auto secured = co_await SecureServerConn(ctx, control, tlsConfig_, Addr());
  if (!secured) co_return fail(secured.error());
  control = *secured;

  const socks5::Addr any = socks5::AddrFromStdAddrPort(boost::asio::ip::address_v4::any(), 0);
  auto bound = co_await clientHandshakeContext(ctx, control, any.view(),
                                               socks5::Command::kUDPAssociate, Credentials());
  if (!bound) co_return fail(Errorf("client hanshake error: %w", bound.error()));

  auto relay = socks5::UDPAddr(bound->view());
  if (!relay) co_return fail(Error::New("invalid UDP bind address"));
  if (relay->IP().is_unspecified()) {
    // The server means "my own address": take the IP its name resolves to.
    auto server = co_await resolveUDPAddr("udp", Addr(), constant::IPv4Prefer);
    if (!server) co_return fail(server.error());
    relay = nc::Addr::Udp(server->address(), relay->Port());
  }

  auto socket = co_await dialer_->ListenPacket(ctx, "udp", "", *relay);
  if (!socket) co_return fail(socket.error());

  // Started after the last step that can fail, so a failed association leaves no watcher behind.
  boost::asio::co_spawn(control->get_executor(), WatchControl(control, *socket),
                        boost::asio::detached);
  auto pc = std::make_shared<socksPacketConn>(*socket, *relay, control);
  co_return NewPacketConn(pc, *this);
}

Task<Result<socks5::Addr>> clientHandshakeContext(context::ContextPtr ctx, nc::ConnPtr c,
                                                  socks5::AddrView addr, socks5::Command command,
                                                  std::optional<socks5::User> user) {
  auto guard = common::net::SetupContextForConn(ctx, c);
  socks5::ClientHandshakeResult shake = co_await socks5::ClientHandshake(*c, addr, command, user);
  Error err = shake.err;
  // Done may put the context's error into err, so err is tested only afterwards, even when the
  // handshake itself succeeded.
  co_await guard.Done(&err);
  if (err) co_return err;
  co_return shake.bound;
}

Result<std::shared_ptr<Socks5>> NewSocks5(Socks5Option option) {
  auto tlsConfig = NewServerTLSConfig(option, option.Server);
  if (!tlsConfig) return tlsConfig.error();
  BaseOption base =
      NewBaseOption(option.Name, JoinServerAddr(option.Server, static_cast<uint16_t>(option.Port)),
                    constant::AdapterType::Socks5, option.UDP, option.Basic);
  return std::make_shared<Socks5>(std::move(base), std::move(option), std::move(*tlsConfig));
}

}  // namespace tarsel::adapter::outbound
