#include "support/hysteria/hysteria_server.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "common/net/relay.h"
#include "transport/hysteria/client.h"
#include "transport/hysteria/protocol.h"
#include "transport/quic/connection_pair_for_test.h"
#include "transport/quic/server.h"
#include "transport/quic/stream_conn.h"

namespace nerovik::testing {

namespace asio = boost::asio;
namespace nc = tarsel::common::net::conn;
namespace hy = tarsel::transport::hysteria;
namespace quic = tarsel::transport::quic;

namespace {

// One client connection: its streams, UDP sessions and reassembly.
class HyServedConnection : public std::enable_shared_from_this<HyServedConnection> {
 public:
  HyServedConnection(std::shared_ptr<quic::QuicConn> conn, std::string auth)
      : streams_(quic::QuicStreams::New(std::move(conn))), auth_(std::move(auth)) {}

  nc::Task<void> Run() {
    auto self = shared_from_this();
    auto control = co_await streams_->Accept(true);
    if (!control) co_return;
    auto hello = co_await hy::ReadClientHello(**control);
    if (!hello) co_return co_await streams_->Close(1, "protocol error");
    if (hello->auth != auth_) {
      const hy::ServerHello refusal{false, 0, 0, "wrong password"};
      const auto refusal_bytes = hy::EncodeServerHello(refusal);
      (void)co_await (*control)->Write(refusal_bytes);
      co_return;
    }
    // The server sends at the client's receive rate and takes the client's send rate.
    const hy::ServerHello accepted{true, hello->receive_bps, hello->send_bps, ""};
    const auto accepted_bytes = hy::EncodeServerHello(accepted);
    nc::IoResult w = co_await (*control)->Write(accepted_bytes);
    if (w.err) co_return;
    control_ = *control;
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, ReceiveDatagrams(), asio::detached);
    for (;;) {
      auto stream = co_await streams_->Accept(true);
      if (!stream) break;
      asio::co_spawn(ex, HandleStream(*stream), asio::detached);
    }
  }

 private:
  nc::Task<void> HandleStream(std::shared_ptr<quic::StreamConn> stream) {
    auto self = shared_from_this();
    auto request = co_await hy::ReadClientRequest(*stream);
    if (!request) {
      stream->Close();
      co_return;
    }
    if (request->udp) co_return co_await HandleUdp(stream);
    const auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    boost::system::error_code ec;
    auto endpoints = co_await resolver.async_resolve(request->host, std::to_string(request->port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    asio::ip::tcp::socket socket(ex);
    if (!ec)
      co_await asio::async_connect(socket, endpoints,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      const hy::ServerResponse refusal{false, 0, ec.message()};
      const auto refusal_bytes = hy::EncodeServerResponse(refusal);
      (void)co_await stream->Write(refusal_bytes);
      stream->Close();
      co_return;
    }
    const hy::ServerResponse accepted{true, 0, ""};
    const auto accepted_bytes = hy::EncodeServerResponse(accepted);
    nc::IoResult w = co_await stream->Write(accepted_bytes);
    if (w.err) {
      stream->Close();
      co_return;
    }
    co_await tarsel::common::net::Relay(stream, std::make_shared<nc::TcpConn>(std::move(socket)));
  }

  nc::Task<void> HandleUdp(std::shared_ptr<quic::StreamConn> stream) {
    const auto ex = co_await asio::this_coro::executor;
    const uint32_t id = ++next_session_;
    auto socket =
        std::make_shared<nc::UdpConn>(asio::ip::udp::socket(ex, {asio::ip::udp::v4(), 0}));
    const hy::ServerResponse accepted{true, id, ""};
    const auto accepted_bytes = hy::EncodeServerResponse(accepted);
    nc::IoResult w = co_await stream->Write(accepted_bytes);
    if (w.err) {
      stream->Close();
      co_return;
    }
    {
      std::lock_guard lock(sessions_lock_);
      sessions_[id] = socket;
    }
    asio::co_spawn(ex, SendReplies(id, socket), asio::detached);
    std::vector<uint8_t> scratch(1024);
    for (;;) {
      nc::IoResult r = co_await stream->Read(scratch);
      if (r.err) break;
    }
    {
      std::lock_guard lock(sessions_lock_);
      sessions_.erase(id);
    }
    socket->Close();
    stream->Close();
  }

  // Packets that reach a session's socket go back as UDP messages naming their source.
  nc::Task<void> SendReplies(uint32_t id, std::shared_ptr<nc::UdpConn> socket) {
    auto self = shared_from_this();
    std::vector<uint8_t> buf(65535);
    for (;;) {
      nc::ReadFromResult r = co_await socket->ReadFrom(buf);
      if (r.err) break;
      hy::UdpMessage m;
      m.session_id = id;
      m.host = r.addr.IP().to_string();
      m.port = r.addr.Port();
      m.data.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
      const size_t room = co_await streams_->MaxDatagramPayload();
      const uint16_t msg_id = ++next_msg_id_;
      auto fragments = hy::FragmentUdpMessage(m, room, msg_id ? msg_id : 1);
      if (!fragments) continue;
      for (const auto& f : *fragments)
        (void)co_await streams_->SendDatagram(hy::PackUdpMessage(f));
    }
  }

  nc::Task<void> ReceiveDatagrams() {
    auto self = shared_from_this();
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
      auto d = co_await streams_->ReceiveDatagram();
      if (!d) break;
      auto m = hy::UnpackUdpMessage(*d);
      if (!m) continue;
      auto whole = defragger_.Feed(std::move(*m));
      if (!whole) continue;
      std::shared_ptr<nc::UdpConn> socket;
      {
        std::lock_guard lock(sessions_lock_);
        auto it = sessions_.find(whole->session_id);
        if (it != sessions_.end()) socket = it->second;
      }
      if (!socket) continue;
      boost::system::error_code ec;
      auto ip = asio::ip::make_address(whole->host, ec);
      if (ec) {
        asio::ip::udp::resolver resolver(ex);
        auto found = co_await resolver.async_resolve(asio::ip::udp::v4(), whole->host,
                                                     std::to_string(whole->port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        if (ec || found.empty()) continue;
        ip = found.begin()->endpoint().address();
      }
      (void)co_await socket->WriteTo(whole->data, nc::Addr::Udp(ip, whole->port));
    }
  }

  std::shared_ptr<quic::QuicStreams> streams_;
  std::string auth_;
  std::shared_ptr<quic::StreamConn> control_;
  // The QUIC connection resumes this connection's coroutines on more than one thread.
  std::mutex sessions_lock_;
  std::map<uint32_t, std::shared_ptr<nc::UdpConn>> sessions_;
  std::atomic<uint32_t> next_session_ = 0;
  std::atomic<uint16_t> next_msg_id_ = 0;
  hy::Defragger defragger_;
};

nc::Task<void> HyAcceptLoop(std::shared_ptr<quic::Server> server, std::string auth) {
  for (;;) {
    auto conn = co_await server->Accept();
    if (!conn) break;
    auto served = std::make_shared<HyServedConnection>(*conn, auth);
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex, [served]() -> nc::Task<void> { co_await served->Run(); }, asio::detached);
  }
}

}  // namespace

struct HysteriaServer::Impl {
  asio::io_context io;
  std::shared_ptr<quic::Server> server;
  std::vector<uint16_t> ports;
  std::thread thread;
};

HysteriaServer::HysteriaServer(HysteriaServerOptions options) : impl_(std::make_unique<Impl>()) {
  std::vector<nc::PacketConnPtr> sockets;
  size_t overhead = 0;
  for (int i = 0; i < std::max(options.ports, 1); ++i) {
    asio::ip::udp::socket socket(impl_->io, {asio::ip::address_v4::loopback(), 0});
    impl_->ports.push_back(socket.local_endpoint().port());
    auto carrier = hy::MakeCarrier(options.protocol,
                                   std::make_shared<nc::UdpConn>(std::move(socket)), options.obfs);
    if (!carrier) return;
    overhead = carrier->overhead;
    sockets.push_back(carrier->pc);
  }
  quic::ConnectionConfig config;
  config.max_datagram_frame_size = 1500;
  config.max_packet_size -= overhead;
  impl_->server = quic::Server::Listen(sockets, config, {quic::TestCredential(), {"hysteria"}});
  asio::co_spawn(impl_->io, HyAcceptLoop(impl_->server, options.auth), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HysteriaServer::~HysteriaServer() {
  if (!impl_->thread.joinable()) return;
  // Shared with the closing task: set_value may still run when the wait below has returned.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  asio::co_spawn(
      impl_->io,
      [server = impl_->server, closed]() -> nc::Task<void> {
        co_await server->Close();
        closed->set_value();
      },
      asio::detached);
  done.wait_for(std::chrono::seconds(5));
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t HysteriaServer::Port() const {
  return impl_->ports.front();
}

std::string HysteriaServer::PortList() const {
  std::string out;
  for (uint16_t p : impl_->ports)
    out += (out.empty() ? "" : ",") + std::to_string(p);
  return out;
}

}  // namespace nerovik::testing
