#include "transport/shadowquic/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>

#include "common/net/conn/errors.h"
#include "transport/quic/congestion_choice.h"
#include "transport/quic/stream_conn.h"
#include "transport/shadowquic/association.h"

namespace tarsel::transport::shadowquic {

namespace asio = boost::asio;

namespace {

// One packet of an association, handed to the listener: replies go back through it.
class ServerUDPPacket final : public constant::UDPPacketInAddr {
 public:
  ServerUDPPacket(std::shared_ptr<Association> assoc, Bytes data, nc::Addr source, nc::Addr in_addr)
      : assoc_(std::move(assoc)),
        data_(std::move(data)),
        source_(std::move(source)),
        in_addr_(std::move(in_addr)) {}
  std::span<const uint8_t> Data() const override { return data_; }
  void Drop() override { Bytes().swap(data_); }
  nc::Addr LocalAddr() const override { return source_; }
  nc::Addr InAddr() const override { return in_addr_; }
  nc::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data, nc::Addr from) override {
    Result<Addr> socks = AddrFromNetAddr(from);
    if (!socks) co_return socks.error();
    Result<size_t> n = co_await assoc_->WriteToSocks(data, std::move(*socks));
    co_return n;
  }

 private:
  std::shared_ptr<Association> assoc_;
  Bytes data_;
  nc::Addr source_;
  nc::Addr in_addr_;
};

struct ServedConn {
  std::shared_ptr<ConnState> state;
  std::string user;
  const ServerOption* option;
};

nc::Task<void> HandleAssociation(std::shared_ptr<ServedConn> served,
                                 std::shared_ptr<Association> assoc) {
  // Its own source address keeps its flows apart from other associations of the same client.
  char identity[32];
  std::snprintf(identity, sizeof identity, "%p", static_cast<void*>(assoc.get()));
  quic::QuicConn& conn = served->state->Streams().Conn();
  const nc::Addr source =
      nc::Addr::Custom("shadowquic", std::string("shadowquic-") + identity, conn.Remote());
  const nc::Addr in_addr = conn.Local();
  for (;;) {
    Result<ReceivedPacket> p = co_await assoc->Next();
    if (!p) break;
    auto packet = std::make_shared<ServerUDPPacket>(assoc, std::move(p->data), source, in_addr);
    (void)co_await served->option->HandleUdpFn(p->socks_addr, packet, served->user);
  }
}

nc::Task<void> HandleExtension(std::shared_ptr<ServedConn> served,
                               std::shared_ptr<quic::StreamConn> stream) {
  Result<uint64_t> opcode = co_await ReadExtensionOpcode(*stream);
  if (opcode) {
    quic::QuicConn& conn = served->state->Streams().Conn();
    if (*opcode == kOpcodeBrutal) {
      co_await HandleBrutalNegotiation(*stream, conn, served->option->Brutal);
    } else if (*opcode == kOpcodeConnStats || *opcode == kOpcodeReserved) {
      Result<uint8_t> sub = co_await ReadCommand(*stream);
      if (sub) {
        Bytes answer = EncodeErrorResult(0, "");
        if (*opcode == kOpcodeConnStats && *sub == 0) {
          const quic::Connection& q = conn.Quic();
          const auto rtt = q.Rtt().Smoothed().count() > 0 ? q.Rtt().Smoothed() : q.Rtt().Latest();
          const double ms = std::chrono::duration<double, std::milli>(rtt).count();
          answer = EncodeConnStatsResult(q.LostPackets(), q.SentPackets(),
                                         uint16_t(q.MaxPacketSize()), ms);
        }
        (void)co_await stream->Write(answer);
      }
    } else {
      const Bytes answer = EncodeErrorResult(0, "");
      (void)co_await stream->Write(answer);
    }
  }
  (void)stream->Close();
}

nc::Task<void> HandleStream(std::shared_ptr<ServedConn> served,
                            std::shared_ptr<quic::StreamConn> stream) {
  const ServerOption& option = *served->option;
  Result<uint8_t> command = co_await ReadCommand(*stream);
  if (!command) {
    (void)stream->Close();
    co_return;
  }
  switch (*command) {
    case kCommandTcp: {
      Result<Addr> target = co_await ReadRequestAddr(*stream);
      if (!target || !option.HandleTcpFn) break;
      Error err = co_await option.HandleTcpFn(stream, std::move(*target), served->user);
      if (!err) co_return;
      break;
    }
    case kCommandUdpDatagram:
    case kCommandUdpStream: {
      Result<Addr> ignored = co_await ReadRequestAddr(*stream);
      if (!ignored || !option.HandleUdpFn) break;
      auto ex = co_await asio::this_coro::executor;
      auto assoc = Association::New(served->state, stream, *command == kCommandUdpStream, ex);
      co_await HandleAssociation(served, std::move(assoc));
      co_return;
    }
    case kCommandExtension:
      co_await HandleExtension(served, stream);
      co_return;
    default:
      break;
  }
  (void)stream->Close();
}

nc::Task<void> HandleConnection(std::shared_ptr<ServedConn> served) {
  std::shared_ptr<ConnState> state = served->state;
  for (;;) {
    if (state->Ended()) break;
    auto stream = co_await state->Streams().Accept(true);
    if (!stream) break;
    asio::co_spawn(state->Executor(), HandleStream(served, *stream), asio::detached);
  }
  state->End();
}

}  // namespace

std::shared_ptr<Server> Server::New(ServerOption option, std::shared_ptr<quic::Server> listener) {
  return std::shared_ptr<Server>(new Server(std::move(option), std::move(listener)));
}

nc::Task<Error> Server::Serve() {
  auto self = shared_from_this();
  for (;;) {
    Result<std::shared_ptr<quic::QuicConn>> conn = co_await listener_->Accept();
    if (!conn) co_return conn.error();
    quic::QuicConn& q = **conn;
    quic::SetCongestionController(q.Quic(), option_.CongestionController, option_.Brutal.CWND,
                                  option_.Brutal.BBRProfile);
    auto served = std::make_shared<ServedConn>();
    served->state = ConnState::New(quic::QuicStreams::New(*conn));
    served->user = q.Quic().PeerUser();
    served->option = &option_;
    // The connection holds the server's options for as long as it runs.
    asio::co_spawn(
        q.get_executor(), [self, served]() -> nc::Task<void> { co_await HandleConnection(served); },
        asio::detached);
  }
}

nc::Task<void> Server::Close() {
  co_await listener_->Close();
}

}  // namespace tarsel::transport::shadowquic
