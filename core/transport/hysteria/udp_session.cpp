#include "transport/hysteria/udp_session.h"

#include <openssl/rand.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstring>

namespace tarsel::transport::hysteria {

nc::Addr UdpMessageSource(const UdpMessage& m) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(m.host, ec);
  if (!ec) return nc::Addr::Udp(ip, m.port);
  return nc::Addr::Domain("udp", m.host, m.port);
}

void UdpSessionState::Deliver(UdpMessage m) {
  if (closed || queue.size() >= kQueueLength) return;
  queue.push_back(std::move(m));
  readable.Wake();
}

UdpSessionConn::UdpSessionConn(std::shared_ptr<quic::QuicStreams> streams, nc::ConnPtr stream,
                               std::shared_ptr<UdpSessionState> s, nc::Executor user,
                               std::function<void(uint32_t)> on_close)
    : DatagramSessionConn(std::move(streams), std::move(s), std::move(user)),
      stream_(std::move(stream)),
      on_close_(std::move(on_close)) {}

UdpSessionConn::~UdpSessionConn() {
  Close();
}

nc::Task<void> UdpSessionConn::Hold() {
  return HoldStream(stream_, streams_, s_, on_close_);
}

nc::Task<void> UdpSessionConn::HoldStream(nc::ConnPtr stream,
                                          std::shared_ptr<quic::QuicStreams> streams,
                                          std::shared_ptr<UdpSessionState> s,
                                          std::function<void(uint32_t)> on_close) {
  std::vector<uint8_t> scratch(1024);
  for (;;) {
    nc::IoResult r = co_await stream->Read(scratch);
    if (r.err) break;
  }
  CloseState(streams, std::move(s), std::move(on_close));
  stream->Close();
}

void UdpSessionConn::CloseState(const std::shared_ptr<quic::QuicStreams>& streams,
                                std::shared_ptr<UdpSessionState> s,
                                std::function<void(uint32_t)> on_close) {
  boost::asio::dispatch(streams->Conn().get_executor(),
                        [s = std::move(s), on_close = std::move(on_close)] {
                          if (s->closed) return;
                          s->closed = true;
                          s->queue.clear();
                          s->readable.Wake();
                          if (on_close) on_close(s->id);
                        });
}

nc::Task<Result<UdpMessage>> UdpSessionConn::ReadHere(std::shared_ptr<quic::QuicStreams> streams,
                                                      std::shared_ptr<UdpSessionState> s) {
  for (;;) {
    if (!s->queue.empty()) {
      UdpMessage m = std::move(s->queue.front());
      s->queue.pop_front();
      co_return m;
    }
    if (s->closed) co_return Error::New("closed");
    if (Error err = streams->Err()) co_return err;
    if (s->read_deadline != nc::kNoDeadline && nc::Clock::now() >= s->read_deadline)
      co_return nc::kTimeout;
    co_await s->readable.Wait(s->read_deadline);
  }
}

nc::Task<nc::ReadFromResult> UdpSessionConn::ReadFrom(std::span<uint8_t> p) {
  Result<UdpMessage> m = co_await streams_->OnExecutor(ReadHere(streams_, s_));
  if (!m) co_return nc::ReadFromResult{0, {}, m.error()};
  const size_t n = std::min(p.size(), m->data.size());
  if (n > 0) std::memcpy(p.data(), m->data.data(), n);
  co_return nc::ReadFromResult{n, UdpMessageSource(*m), {}};
}

nc::Task<Error> UdpSessionConn::WriteHere(std::shared_ptr<quic::QuicStreams> streams,
                                          std::shared_ptr<UdpSessionState> s, UdpMessage m) {
  if (s->closed) co_return Error::New("closed");
  m.session_id = s->id;
  const size_t room = co_await streams->MaxDatagramPayload();
  if (room == 0) co_return streams->Err() ? streams->Err() : quic::ErrDatagramsOff;
  if (m.Size() <= room) co_return co_await streams->SendDatagram(PackUdpMessage(m));
  uint16_t msg_id = 0;
  while (msg_id == 0)
    RAND_bytes(reinterpret_cast<uint8_t*>(&msg_id), sizeof msg_id);
  auto fragments = FragmentUdpMessage(m, room, msg_id);
  if (!fragments) co_return fragments.error();
  for (const UdpMessage& f : *fragments)
    if (Error err = co_await streams->SendDatagram(PackUdpMessage(f))) co_return err;
  co_return Error{};
}

nc::Task<nc::IoResult> UdpSessionConn::WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) {
  UdpMessage m;
  m.host = addr.IsIP() ? addr.IP().to_string() : addr.Host();
  m.port = addr.Port();
  m.data.assign(p.begin(), p.end());
  Error err = co_await streams_->OnExecutor(WriteHere(streams_, s_, std::move(m)));
  co_return nc::IoResult{err ? 0 : p.size(), err};
}

Error UdpSessionConn::Close() {
  CloseState(streams_, s_, on_close_);
  return stream_->Close();
}

}  // namespace tarsel::transport::hysteria
