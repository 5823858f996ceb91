#pragma once
// The server side of one accepted QUIC connection, for either version. The dispatcher hands it
// every stream, unidirectional stream and datagram of its version, and the authentication
// time-out. The first Authenticate or the time-out decides once; until then streams and packets
// wait. A failed check closes the connection with 0xfffffff1 "AuthenticationFailed", the
// time-out with 0xfffffff2 "AuthenticationTimeout". Everything runs on the connection's
// executor.
//
// The versions differ only in their wire: `Wire` (v4/server_handler.h, v5/server_handler.h)
// names the option record, the codec, how a credential is checked, what a Connect is answered
// with before the stream is handed on, and how an association reassembles packets. Each
// version's server_handler.cpp instantiates it.
#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/errors.h"
#include "common/net/conn/waiters.h"
#include "common/strfmt/sprintf.h"
#include "constant/tunnel.h"
#include "transport/quic/streams.h"
#include "transport/socks5/addr.h"
#include "transport/tuic/v5/on_executor.h"
#include "transport/tuic/v5/udp_relay.h"

namespace tarsel::transport::tuic::v5 {

inline constexpr uint64_t kAuthenticationFailedCode = 0xfffffff1;
inline constexpr uint64_t kAuthenticationTimeoutCode = 0xfffffff2;
// Packets held for the authentication per connection; later ones are dropped until it comes.
inline constexpr size_t kMaxPacketsAwaitingAuthentication = 64;

// What a checked Authenticate decides; `user` names the user for the handlers.
struct AuthDecision {
  bool ok = false;
  std::string user;
};

template <class Wire>
class ServerHandlerCore : public std::enable_shared_from_this<ServerHandlerCore<Wire>> {
 public:
  using Option = typename Wire::Option;
  using Packet = typename Wire::Packet;

  // `conn_uuid` names the connection in the source addresses of its UDP packets.
  ServerHandlerCore(std::shared_ptr<const Option> option,
                    std::shared_ptr<quic::QuicStreams> streams, std::string conn_uuid)
      : option_(std::move(option)),
        streams_(std::move(streams)),
        conn_uuid_(std::move(conn_uuid)) {}

  bool AuthOk() const { return auth_ok_; }
  // A bidirectional stream (its first byte, the version, still unread).
  common::net::conn::Task<Error> HandleStream(common::net::conn::ConnPtr stream);
  // A unidirectional stream (the version byte unread).
  common::net::conn::Task<Error> HandleUniStream(common::net::conn::Conn& stream);
  // One QUIC datagram of this version.
  common::net::conn::Task<Error> HandleMessage(std::vector<uint8_t> datagram);
  // The time-out passed with no version authenticated.
  void HandleTimeout() { Decide(false, kAuthenticationTimeoutCode, "AuthenticationTimeout", ""); }

 private:
  using std::enable_shared_from_this<ServerHandlerCore<Wire>>::shared_from_this;

  struct UdpInput {
    // Set by a Dissociate: the association's packets take no more replies.
    std::shared_ptr<bool> write_closed = std::make_shared<bool>(false);
    typename Wire::Reassembler reassembler;
  };

  // Waits for the decision; true when authenticated.
  common::net::conn::Task<bool> WaitAuth();
  void Decide(bool ok, uint64_t code, std::string reason, std::string user);
  common::net::conn::Task<Error> ProcessPacket(Packet p, UdpRelayMode mode);

  std::shared_ptr<const Option> option_;
  std::shared_ptr<quic::QuicStreams> streams_;
  std::string conn_uuid_;
  bool decided_ = false;
  size_t packets_awaiting_auth_ = 0;
  bool auth_ok_ = false;
  std::string auth_user_;
  common::net::conn::Waiters auth_decided_;
  std::map<typename Wire::AssocId, std::shared_ptr<UdpInput>> udp_inputs_;
};

namespace server_detail {

// One complete packet as the tunnel sees it; replies go back in the mode the packet came in.
template <class Wire>
class ServerUdpPacket final : public constant::UDPPacketInAddr {
 public:
  ServerUdpPacket(std::shared_ptr<quic::QuicStreams> streams, UdpRelayMode mode,
                  typename Wire::AssocId assoc_id, size_t max_relay_packet_size,
                  std::shared_ptr<bool> write_closed, std::vector<uint8_t> data,
                  common::net::conn::Addr source)
      : streams_(std::move(streams)),
        mode_(mode),
        assoc_id_(assoc_id),
        max_relay_packet_size_(max_relay_packet_size),
        write_closed_(std::move(write_closed)),
        data_(std::move(data)),
        source_(std::move(source)) {}

  std::span<const uint8_t> Data() const override { return data_; }
  void Drop() override { std::vector<uint8_t>().swap(data_); }
  common::net::conn::Addr LocalAddr() const override { return source_; }
  common::net::conn::Addr InAddr() const override { return streams_->Conn().Local(); }
  // The tunnel answers from its own executor; the connection is used on its own.
  common::net::conn::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                                    common::net::conn::Addr from) override {
    return OnExecutor(streams_->Conn().get_executor(), WriteBackHere(data, std::move(from)));
  }

 private:
  common::net::conn::Task<Result<size_t>> WriteBackHere(std::span<const uint8_t> data,
                                                        common::net::conn::Addr from) {
    if (*write_closed_) co_return common::net::conn::kClosed;
    Result<Address> addr = NewAddressNetAddr(from);
    if (!addr) co_return addr.error();
    Error err = co_await Wire::SendUdpPayload(*streams_, mode_, assoc_id_, *addr, data,
                                              max_relay_packet_size_);
    if (err) co_return err;
    co_return data.size();
  }

  std::shared_ptr<quic::QuicStreams> streams_;
  UdpRelayMode mode_;
  typename Wire::AssocId assoc_id_;
  size_t max_relay_packet_size_;
  std::shared_ptr<bool> write_closed_;
  std::vector<uint8_t> data_;
  common::net::conn::Addr source_;
};

}  // namespace server_detail

template <class Wire>
void ServerHandlerCore<Wire>::Decide(bool ok, uint64_t code, std::string reason, std::string user) {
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

template <class Wire>
common::net::conn::Task<bool> ServerHandlerCore<Wire>::WaitAuth() {
  auto self = shared_from_this();
  while (!decided_)
    co_await auth_decided_.Wait();
  co_return auth_ok_;
}

template <class Wire>
common::net::conn::Task<Error> ServerHandlerCore<Wire>::HandleStream(
    common::net::conn::ConnPtr stream) {
  auto self = shared_from_this();
  Result<typename Wire::Connect> connect = co_await Wire::ReadConnect(*stream);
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
  if (Error err = co_await Wire::AcceptConnect(*stream)) {
    stream->Close();
    co_return err;
  }
  Error err = co_await Wire::HandleTcp(*option_, stream, std::move(target), auth_user_);
  if (err) stream->Close();
  co_return err;
}

template <class Wire>
common::net::conn::Task<Error> ServerHandlerCore<Wire>::HandleUniStream(
    common::net::conn::Conn& stream) {
  auto self = shared_from_this();
  Result<typename Wire::CommandHead> head = co_await Wire::ReadCommandHead(stream);
  if (!head) co_return head.error();
  switch (head->type) {
    case Wire::kAuthenticate: {
      Result<typename Wire::Authenticate> auth =
          co_await Wire::ReadAuthenticateWithHead(*head, stream);
      if (!auth) co_return auth.error();
      Result<AuthDecision> decision = Wire::CheckAuthenticate(*streams_, *option_, *auth);
      if (!decision) co_return decision.error();
      Decide(decision->ok, kAuthenticationFailedCode, "AuthenticationFailed",
             std::move(decision->user));
      co_return Error{};
    }
    case Wire::kPacket: {
      Result<Packet> packet = co_await Wire::ReadPacketWithHead(*head, stream);
      if (!packet) co_return packet.error();
      co_return co_await ProcessPacket(std::move(*packet), UdpRelayMode::kQuic);
    }
    case Wire::kDissociate: {
      Result<typename Wire::Dissociate> d = co_await Wire::ReadDissociateWithHead(*head, stream);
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

template <class Wire>
common::net::conn::Task<Error> ServerHandlerCore<Wire>::HandleMessage(
    std::vector<uint8_t> datagram) {
  auto self = shared_from_this();
  Result<std::optional<Packet>> packet = Wire::DecodeDatagram(datagram);
  if (!packet) co_return packet.error();
  if (!*packet) co_return Error{};
  co_return co_await ProcessPacket(std::move(**packet), UdpRelayMode::kNative);
}

template <class Wire>
common::net::conn::Task<Error> ServerHandlerCore<Wire>::ProcessPacket(Packet p, UdpRelayMode mode) {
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
  std::optional<Packet> whole = input->reassembler.Feed(std::move(p));
  if (!whole) co_return Error{};
  socks5::Addr target = whole->addr.SocksAddr();
  // Only a fragment may lack an address; a whole packet without one has nowhere to go.
  if (target.empty()) co_return Error{};
  common::net::conn::Addr source = common::net::conn::Addr::Custom(
      "tuic", Sprintf("tuic-%s-%d", conn_uuid_, static_cast<unsigned>(whole->assoc_id)),
      streams_->Conn().Remote());
  auto packet = std::make_shared<server_detail::ServerUdpPacket<Wire>>(
      streams_, mode, whole->assoc_id, option_->MaxUdpRelayPacketSize, input->write_closed,
      std::move(whole->data), std::move(source));
  co_return co_await Wire::HandleUdp(*option_, std::move(target), std::move(packet), auth_user_);
}

}  // namespace tarsel::transport::tuic::v5
