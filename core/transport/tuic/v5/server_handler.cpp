#include "transport/tuic/v5/server_handler.h"

#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/net/conn/errors.h"
#include "transport/tuic/v5/on_executor.h"

namespace tarsel::transport::tuic::v5 {

namespace nc = common::net::conn;

namespace {

std::string UuidText(const Uuid& u) {
  boost::uuids::uuid b{};
  std::copy(u.begin(), u.end(), b.begin());
  return boost::uuids::to_string(b);
}

// One complete packet as the tunnel sees it; replies go back in the mode the packet came in.
class ServerUdpPacket final : public constant::UDPPacketInAddr {
 public:
  ServerUdpPacket(std::shared_ptr<quic::QuicStreams> streams, UdpRelayMode mode, uint16_t assoc_id,
                  size_t max_relay_packet_size, std::shared_ptr<bool> write_closed,
                  std::vector<uint8_t> data, nc::Addr source)
      : streams_(std::move(streams)),
        mode_(mode),
        assoc_id_(assoc_id),
        max_relay_packet_size_(max_relay_packet_size),
        write_closed_(std::move(write_closed)),
        data_(std::move(data)),
        source_(std::move(source)) {}

  std::span<const uint8_t> Data() const override { return data_; }
  void Drop() override { std::vector<uint8_t>().swap(data_); }
  nc::Addr LocalAddr() const override { return source_; }
  nc::Addr InAddr() const override { return streams_->Conn().Local(); }
  // The tunnel answers from its own executor; the connection is used on its own.
  nc::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data, nc::Addr from) override {
    return OnExecutor(streams_->Conn().get_executor(), WriteBackHere(data, std::move(from)));
  }

 private:
  nc::Task<Result<size_t>> WriteBackHere(std::span<const uint8_t> data, nc::Addr from) {
    if (*write_closed_) co_return nc::kClosed;
    Result<Address> addr = NewAddressNetAddr(from);
    if (!addr) co_return addr.error();
    Error err =
        co_await SendUdpPayload(*streams_, mode_, assoc_id_, *addr, data, max_relay_packet_size_);
    if (err) co_return err;
    co_return data.size();
  }

  std::shared_ptr<quic::QuicStreams> streams_;
  UdpRelayMode mode_;
  uint16_t assoc_id_;
  size_t max_relay_packet_size_;
  std::shared_ptr<bool> write_closed_;
  std::vector<uint8_t> data_;
  nc::Addr source_;
};

}  // namespace

ServerHandler::ServerHandler(std::shared_ptr<const ServerOption> option,
                             std::shared_ptr<quic::QuicStreams> streams, std::string conn_uuid)
    : option_(std::move(option)), streams_(std::move(streams)), conn_uuid_(std::move(conn_uuid)) {}

void ServerHandler::Decide(bool ok, uint64_t code, std::string reason, std::string user) {
  if (decided_) return;
  decided_ = true;
  if (!ok) {
    boost::asio::co_spawn(streams_->Conn().get_executor(), streams_->Close(code, std::move(reason)),
                          boost::asio::detached);
  }
  auth_ok_ = ok;
  auth_user_ = std::move(user);
  auth_decided_.Wake();
}

void ServerHandler::HandleTimeout() {
  Decide(false, kAuthenticationTimeoutCode, "AuthenticationTimeout", "");
}

nc::Task<bool> ServerHandler::WaitAuth() {
  auto self = shared_from_this();
  while (!decided_)
    co_await auth_decided_.Wait();
  co_return auth_ok_;
}

nc::Task<Error> ServerHandler::Authenticate(const v5::Authenticate& auth) {
  bool ok = false;
  if (auto user = option_->Users.find(auth.uuid); user != option_->Users.end()) {
    Result<Token> expected = GenToken(streams_->Conn().Quic(), auth.uuid, user->second);
    if (!expected) co_return expected.error();
    ok = CRYPTO_memcmp(expected->data(), auth.token.data(), expected->size()) == 0;
  }
  Decide(ok, kAuthenticationFailedCode, "AuthenticationFailed", UuidText(ok ? auth.uuid : Uuid{}));
  co_return Error{};
}

nc::Task<Error> ServerHandler::HandleStream(nc::ConnPtr stream) {
  auto self = shared_from_this();
  Result<Connect> connect = co_await ReadConnect(*stream);
  if (!connect) {
    stream->Close();
    co_return connect.error();
  }
  if (!co_await WaitAuth()) co_return stream->Close();
  socks5::Addr target = connect->addr.SocksAddr();
  if (target.empty()) {
    stream->Close();
    co_return Errorf("tuic: connect to an address of type %d", int{connect->addr.type});
  }
  Error err = co_await option_->HandleTcpFn(stream, std::move(target), auth_user_);
  if (err) stream->Close();
  co_return err;
}

nc::Task<Error> ServerHandler::HandleUniStream(nc::Conn& stream) {
  auto self = shared_from_this();
  Result<CommandHead> head = co_await ReadCommandHead(stream);
  if (!head) co_return head.error();
  switch (head->type) {
    case kAuthenticate: {
      Result<v5::Authenticate> auth = co_await ReadAuthenticateWithHead(*head, stream);
      if (!auth) co_return auth.error();
      co_return co_await Authenticate(*auth);
    }
    case kPacket: {
      Result<Packet> packet = co_await ReadPacketWithHead(*head, stream);
      if (!packet) co_return packet.error();
      co_return co_await ProcessPacket(std::move(*packet), UdpRelayMode::kQuic);
    }
    case kDissociate: {
      Result<Dissociate> d = co_await ReadDissociateWithHead(*head, stream);
      if (!d) co_return d.error();
      if (auto it = udp_inputs_.find(d->assoc_id); it != udp_inputs_.end()) {
        *it->second->write_closed = true;
        udp_inputs_.erase(it);
      }
      co_return Error{};
    }
    default:
      co_return Error{};
  }
}

nc::Task<Error> ServerHandler::HandleMessage(std::vector<uint8_t> datagram) {
  auto self = shared_from_this();
  Result<CommandHead> head = DecodeCommandHead(datagram);
  if (!head) co_return head.error();
  if (head->type != kPacket) co_return Error{};
  Result<Packet> packet = DecodePacket(datagram);
  if (!packet) co_return packet.error();
  co_return co_await ProcessPacket(std::move(*packet), UdpRelayMode::kNative);
}

nc::Task<Error> ServerHandler::ProcessPacket(Packet p, UdpRelayMode mode) {
  // Datagrams are not flow-controlled: before the decision only a few may wait for it.
  if (!decided_) {
    if (packets_awaiting_auth_ >= kMaxPacketsAwaitingAuthentication) co_return Error{};
    ++packets_awaiting_auth_;
    const bool ok = co_await WaitAuth();
    --packets_awaiting_auth_;
    if (!ok) co_return Error{};
  } else if (!auth_ok_) {
    co_return Error{};
  }
  std::shared_ptr<UdpInput>& input = udp_inputs_[p.assoc_id];
  if (!input) input = std::make_shared<UdpInput>();
  if (*input->write_closed) co_return Error{};
  std::optional<Packet> whole = input->defragger.Feed(std::move(p));
  if (!whole) co_return Error{};
  socks5::Addr target = whole->addr.SocksAddr();
  // Only a fragment may lack an address; a whole packet without one has nowhere to go.
  if (target.empty()) co_return Error{};
  nc::Addr source = nc::Addr::Custom(
      "tuic", Sprintf("tuic-%s-%d", conn_uuid_, int{whole->assoc_id}), streams_->Conn().Remote());
  auto packet = std::make_shared<ServerUdpPacket>(
      streams_, mode, whole->assoc_id, option_->MaxUdpRelayPacketSize, input->write_closed,
      std::move(whole->data), std::move(source));
  co_return co_await option_->HandleUdpFn(std::move(target), std::move(packet), auth_user_);
}

}  // namespace tarsel::transport::tuic::v5
