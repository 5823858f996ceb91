#include "transport/hysteria2/udp_session.h"

#include <boost/asio/dispatch.hpp>
#include <cstring>

#include "transport/socks5/addr.h"

namespace tarsel::transport::hysteria2 {

std::optional<nc::Addr> UdpAddrFromText(const std::string& text) {
  auto parsed = transport::socks5::ParseAddr(text);
  if (!parsed) return std::nullopt;
  if (auto ip = transport::socks5::UDPAddr(parsed->view())) return ip;
  const size_t colon = text.rfind(':');
  const uint16_t port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1)));
  return nc::Addr::Domain("udp", text.substr(0, colon), port);
}

void UdpSessionState::Deliver(UdpMessage m) {
  if (closed) return;
  auto whole = assembler.Feed(std::move(m));
  if (!whole || queue.size() >= kQueueLength) return;
  queue.push_back(std::move(*whole));
  readable.Wake();
}

UdpSessionConn::UdpSessionConn(std::shared_ptr<quic::QuicStreams> streams,
                               std::shared_ptr<UdpSessionState> s, size_t max_message,
                               nc::Executor user, std::function<void(uint32_t)> on_close)
    : DatagramSessionConn(std::move(streams), std::move(s), std::move(user)),
      max_message_(max_message),
      on_close_(std::move(on_close)) {}

UdpSessionConn::~UdpSessionConn() {
  Close();
}

nc::Task<Result<UdpMessage>> UdpSessionConn::ReadHere(std::shared_ptr<quic::QuicStreams> streams,
                                                      std::shared_ptr<UdpSessionState> s) {
  for (;;) {
    if (s->closed) co_return nc::kClosed;
    if (!s->queue.empty()) {
      UdpMessage m = std::move(s->queue.front());
      s->queue.pop_front();
      co_return m;
    }
    if (Error err = streams->Err()) co_return err;
    if (s->read_deadline != nc::kNoDeadline && nc::Clock::now() >= s->read_deadline)
      co_return nc::kTimeout;
    co_await s->readable.Wait(s->read_deadline);
  }
}

nc::Task<nc::ReadFromResult> UdpSessionConn::ReadFrom(std::span<uint8_t> p) {
  for (;;) {
    auto task = ReadHere(streams_, s_);
    Result<UdpMessage> m = co_await streams_->OnExecutor(std::move(task));
    if (!m) co_return nc::ReadFromResult{0, {}, m.error()};
    auto from = UdpAddrFromText(m->address);
    if (!from) continue;  // an address that does not parse: the packet is dropped
    const size_t n = std::min(p.size(), m->payload.size());
    if (n > 0) std::memcpy(p.data(), m->payload.data(), n);
    co_return nc::ReadFromResult{n, *from, {}};
  }
}

nc::Task<Error> UdpSessionConn::WriteHere(std::shared_ptr<quic::QuicStreams> streams,
                                          std::shared_ptr<UdpSessionState> s, std::string address,
                                          std::vector<uint8_t> payload, size_t max_message) {
  if (s->closed) co_return nc::kClosed;
  UdpMessage m;
  m.session_id = s->id;
  m.packet_id = s->next_packet++;
  m.address = std::move(address);
  m.payload = std::move(payload);
  const size_t room = co_await streams->MaxDatagramPayload();
  if (room == 0) co_return streams->Err() ? streams->Err() : quic::ErrDatagramsOff;
  // A packet that cannot be sent whole or in fragments is dropped, as UDP may.
  for (const UdpMessage& f : FragmentUdpMessage(m, std::min(room, max_message))) {
    const auto bytes = EncodeUdpMessage(f);
    Error err = co_await streams->SendDatagram(bytes);
    if (err) co_return err;
  }
  co_return Error{};
}

nc::Task<nc::IoResult> UdpSessionConn::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  std::vector<uint8_t> payload(p.begin(), p.end());
  auto task = WriteHere(streams_, s_, addr.String(), std::move(payload), max_message_);
  Error err = co_await streams_->OnExecutor(std::move(task));
  co_return nc::IoResult{err ? 0 : p.size(), err};
}

Error UdpSessionConn::Close() {
  boost::asio::dispatch(streams_->Conn().get_executor(), [s = s_, on_close = on_close_] {
    if (s->closed) return;
    s->closed = true;
    s->queue.clear();
    s->readable.Wake();
    if (on_close) on_close(s->id);
  });
  return {};
}

}  // namespace tarsel::transport::hysteria2
