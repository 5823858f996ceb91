#include "listener/inner/packet_conn.h"

#include "adapter/inbound/builders.h"
#include "common/net/conn/channel_receive.h"
#include "common/strfmt/sprintf.h"
#include "transport/socks5/addr.h"

namespace tarsel::listener::inner {

namespace asio = boost::asio;

const Error ErrShortBuffer = Error::New("short buffer");

namespace {

// The datagram handed to the tunnel for one write.
class innerUDPPacket final : public constant::UDPPacketInAddr {
 public:
  innerUDPPacket(std::shared_ptr<innerUDPPacketConn> c, common::buf::Buffer data)
      : conn_(std::move(c)), data_(std::move(data)) {}
  std::span<const uint8_t> Data() const override { return data_.Bytes(); }
  void Drop() override { data_.Release(); }
  conn::Addr LocalAddr() const override { return conn_->LocalAddr(); }
  conn::Addr InAddr() const override { return conn_->LocalAddr(); }
  constant::Task<Result<size_t>> WriteBack(std::span<const uint8_t> data,
                                           conn::Addr from) override {
    co_return conn_->writeBack(data, from);
  }

 private:
  std::shared_ptr<innerUDPPacketConn> conn_;
  common::buf::Buffer data_;
};

common::buf::Buffer Copy(std::span<const uint8_t> bytes) {
  common::buf::Buffer b = common::buf::NewSize(bytes.size());
  b.Write(bytes);
  return b;
}

}  // namespace

innerUDPPacketConn::innerUDPPacketConn(conn::Executor ex, std::shared_ptr<constant::Tunnel> tunnel,
                                       std::string network, std::string proxy, uint64_t number)
    : ex_(std::move(ex)),
      tunnel_(std::move(tunnel)),
      proxy_(std::move(proxy)),
      localAddr_(conn::Addr::Custom(network, Sprintf("inner-udp-%d", number))),
      readChan_(ex_, kReadQueue) {}

conn::Task<conn::IoResult> innerUDPPacketConn::WriteTo(std::span<const uint8_t> p,
                                                       const conn::Addr& addr) {
  if (addr.IsNull()) co_return conn::IoResult{0, Error::New("missing target address")};
  if (writeDeadline_ != conn::kNoDeadline && conn::Clock::now() >= writeDeadline_) {
    co_return conn::IoResult{0, conn::kTimeout};
  }
  if (closed_flag_.load()) co_return conn::IoResult{0, conn::kClosed};
  auto target = transport::socks5::ParseAddr(addr.String());
  if (!target) co_return conn::IoResult{0, Errorf("invalid target address %s", addr.String())};

  auto packet = std::make_shared<innerUDPPacket>(shared_from_this(), Copy(p));
  auto made = adapter::inbound::NewPacket(target->view(), packet, constant::INNER);
  made.second->DNSMode = constant::DNSNormal;
  made.second->Process = "tarsel";
  made.second->SpecialProxy = proxy_;
  tunnel_->HandleUDPPacket(made.first, made.second);
  co_return conn::IoResult{p.size(), {}};
}

Result<size_t> innerUDPPacketConn::writeBack(std::span<const uint8_t> data,
                                             const conn::Addr& from) {
  auto datagram = std::make_shared<Datagram>(Datagram{Copy(data), from});
  std::lock_guard lock(mu_);
  if (closed_) return conn::kClosed;
  // A full queue drops the reply; the count is reported all the same.
  (void)readChan_.try_send(boost::system::error_code{}, std::move(datagram));
  return data.size();
}

conn::Task<conn::ReadFromResult> innerUDPPacketConn::ReadFrom(std::span<uint8_t> p) {
  auto got = co_await conn::ReceiveBefore<std::shared_ptr<Datagram>>(readChan_, ex_, readDeadline_,
                                                                     readTimer_, closed_flag_);
  if (!got)
    co_return conn::ReadFromResult{0, {}, closed_flag_.load() ? conn::kClosed : conn::kTimeout};
  const Datagram& datagram = **got;
  const size_t n = std::min(p.size(), datagram.data.Len());
  std::copy_n(datagram.data.Bytes().begin(), n, p.begin());
  Error err = n < datagram.data.Len() ? ErrShortBuffer : Error{};
  co_return conn::ReadFromResult{n, datagram.addr, err};
}

Error innerUDPPacketConn::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    closed_flag_.store(true);
    while (readChan_.try_receive([](boost::system::error_code, std::shared_ptr<Datagram>) {})) {
    }
  }
  readChan_.close();
  return {};
}

Error innerUDPPacketConn::SetReadDeadline(conn::Deadline t) {
  readDeadline_ = t;
  // A waiting read wakes and looks at the new deadline.
  if (readTimer_) readTimer_->cancel();
  return {};
}

Error innerUDPPacketConn::SetWriteDeadline(conn::Deadline t) {
  writeDeadline_ = t;
  return {};
}

}  // namespace tarsel::listener::inner
