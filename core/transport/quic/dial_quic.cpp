#include "transport/quic/dial_quic.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <charconv>

#include "component/dialer/dialer.h"
#include "constant/metadata.h"

namespace tarsel::transport::quic {

namespace {

// A fresh QUIC connection on its way through the engine dialer, which deals in stream
// connections. Only its close and addresses are ever used.
class QuicNetConn final : public nc::Conn {
 public:
  QuicNetConn(std::shared_ptr<QuicConn> quic, nc::PacketConnPtr pc)
      : quic_(std::move(quic)), pc_(std::move(pc)) {}

  const std::shared_ptr<QuicConn>& Quic() const { return quic_; }
  const nc::PacketConnPtr& PacketConn() const { return pc_; }

  nc::Executor get_executor() override { return quic_->get_executor(); }
  nc::Task<nc::IoResult> Read(std::span<uint8_t>) override {
    co_return nc::IoResult{0, Error::New("should not call Read on quicNetConn")};
  }
  nc::Task<nc::IoResult> Write(std::span<const uint8_t>) override {
    co_return nc::IoResult{0, Error::New("should not call Write on quicNetConn")};
  }
  // A race's loser: code 0, no reason; the QUIC connection closes its packet connection once
  // the close has gone out.
  Error Close() override {
    boost::asio::co_spawn(
        quic_->get_executor(), [quic = quic_]() -> nc::Task<void> { co_await quic->Close(0, ""); },
        boost::asio::detached);
    return {};
  }
  nc::Addr LocalAddr() override { return quic_->Local(); }
  nc::Addr RemoteAddr() override { return quic_->Remote(); }
  Error SetDeadline(nc::Deadline) override {
    return Error::New("should not call SetDeadline on quicNetConn");
  }
  Error SetReadDeadline(nc::Deadline) override {
    return Error::New("should not call SetReadDeadline on quicNetConn");
  }
  Error SetWriteDeadline(nc::Deadline) override {
    return Error::New("should not call SetWriteDeadline on quicNetConn");
  }

 private:
  std::shared_ptr<QuicConn> quic_;
  nc::PacketConnPtr pc_;
};

Result<nc::Addr> ParseIpPort(const std::string& address) {
  std::string host, port;
  if (Error err = constant::SplitHostPort(address, host, port)) return err;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  if (ec) return Error::New("not an IP address: " + address);
  unsigned number = 0;
  const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (err != std::errc() || end != port.data() + port.size() || number > 65535)
    return Error::New("unknown port " + port);
  return nc::Addr::Udp(ip, static_cast<uint16_t>(number));
}

// One attempt of the engine dialer: a packet connection to the resolved address and the
// handshake over it.
struct QuicConnectStep {
  context::ContextPtr ctx;
  std::shared_ptr<constant::Dialer> packet_dialer;
  component::ca::TLSConfigPtr tls;
  ConnectionConfig config;

  nc::Task<Result<nc::ConnPtr>> operator()(std::string, std::string address) const {
    Result<nc::Addr> remote = ParseIpPort(address);
    if (!remote) co_return remote.error();
    Result<nc::PacketConnPtr> pc = co_await packet_dialer->ListenPacket(ctx, "udp", "", *remote);
    if (!pc) co_return pc.error();
    // A caller that gives up (or a race that is over) closes the socket, which ends the
    // handshake at once instead of at its deadline.
    auto stop_watching = ctx->AfterFunc(
        [pc = *pc] { boost::asio::post(pc->get_executor(), [pc] { pc->Close(); }); });
    // From here the QUIC connection owns the packet connection, and closes it on failure.
    auto dialing = QuicConn::Dial(*pc, *remote, config, tls, ctx->Deadline());
    Result<std::shared_ptr<QuicConn>> quic = co_await std::move(dialing);
    const bool closing = !stop_watching();
    if (!quic) co_return ctx->Err() ? ctx->Err() : quic.error();
    if (closing) {
      // The context ended just as the handshake completed: its close is on the way.
      co_await (*quic)->Close(0, "");
      co_return ctx->Err();
    }
    co_return std::make_shared<QuicNetConn>(std::move(*quic), std::move(*pc));
  }
};

}  // namespace

nc::Task<Result<DialedQuic>> DialQuic(context::ContextPtr ctx, std::string address,
                                      std::vector<component::dialer::Option> options,
                                      std::shared_ptr<constant::Dialer> packet_dialer,
                                      component::ca::TLSConfigPtr tls, ConnectionConfig config,
                                      DialQuicOption option) {
  if (!ctx) ctx = context::cancel::Context::Background();
  if (option.connection_id_length < 0 || option.connection_id_length > 20)
    co_return Error::New("QUIC connection ID length " +
                         std::to_string(option.connection_id_length) + " is not 0-20");
  if (option.connection_id_length > 0)
    config.connection_id_length = static_cast<size_t>(option.connection_id_length);
  if (option.early) config.early_data = true;
  options.push_back(component::dialer::WithNetDialer(component::dialer::NetDialerFunc(
      QuicConnectStep{ctx, std::move(packet_dialer), std::move(tls), config})));
  auto dialing = component::dialer::DialContext(ctx, "udp", std::move(address), std::move(options));
  Result<nc::ConnPtr> won = co_await std::move(dialing);
  if (!won) co_return won.error();
  auto* quic = dynamic_cast<QuicNetConn*>(won->get());
  if (!quic) co_return Error::New("QUIC dial returned another kind of connection");
  co_return DialedQuic{quic->PacketConn(), quic->Quic()};
}

}  // namespace tarsel::transport::quic
