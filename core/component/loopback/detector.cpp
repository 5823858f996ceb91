#include "component/loopback/detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/net/conn/layer_conn.h"
#include "common/net/packet/packet.h"
#include "component/iface/iface.h"

namespace tarsel::component::loopback {

namespace conn = common::net::conn;
using boost::asio::ip::address;

const Error ErrReject = Error::New("reject loopback connection");

namespace {

// A stream layer that passes everything on, half-closing included, as the packet wrappers'
// PassThrough does for datagrams.
class StreamLayer : public conn::ForwardingConn {
 public:
  using ForwardingConn::ForwardingConn;
  Error CloseWrite() override { return inner_->CloseWrite(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
};

// Runs `on_close` on the first Close (or when dropped unclosed) and closes the inner connection
// on every Close; `Layer` passes the rest on.
template <class Layer, class InnerPtr>
class WithCloseCallback final : public Layer {
 public:
  WithCloseCallback(InnerPtr inner, std::function<void()> on_close)
      : Layer(std::move(inner)), on_close_(std::move(on_close)) {}
  ~WithCloseCallback() override { RunCallback(); }

  Error Close() override {
    // The record goes before the socket does: once the socket is closed the kernel may give its
    // port to another program, whose connection would then match a stale record.
    RunCallback();
    return this->inner_->Close();
  }

 private:
  void RunCallback() {
    // The member is emptied before the callback runs, so a later Close and the destructor find
    // nothing left to run.
    if (on_close_) std::exchange(on_close_, nullptr)();
  }
  std::function<void()> on_close_;
};

using CloseCallbackConn = WithCloseCallback<StreamLayer, conn::ConnPtr>;
using CloseCallbackPacketConn =
    WithCloseCallback<common::net::packet::PassThrough, conn::PacketConnPtr>;

// An address as an IP endpoint, the way SetRemoteAddr reads an address.
std::optional<std::pair<address, uint16_t>> IPEndpoint(const conn::Addr& a) {
  // Used only as a parser for the textual form of an address, further down.
  constant::Metadata m;
  conn::Addr raw = a;
  // Steps down through wrapping addresses until one has an IP or a domain, or nothing lies below
  // it.
  while (!raw.IsNull() && !raw.IsIP() && !raw.IsDomain() && !raw.RawAddr().IsNull()) {
    raw = raw.RawAddr();
  }
  if (raw.IsNull()) return std::nullopt;
  if (raw.IsIP()) return std::make_pair(constant::Unmap(raw.IP()), raw.Port());
  if (m.SetRemoteAddress(raw.String())) return std::nullopt;
  // Without an IP there is no endpoint to compare, and the callers then return the connection
  // unwrapped and unrecorded.
  if (!m.DstIP) return std::nullopt;
  return std::make_pair(constant::Unmap(*m.DstIP), m.DstPort);
}

// False when the flow's source is the far end of a TCP stream that carries it: the listener's
// raw source address, followed down to the one with an IP, names its network. A flow without
// a raw source address counts as having arrived as UDP.
bool ArrivedAsUdp(const constant::Metadata& metadata) {
  std::shared_ptr<const constant::NetAddr> a = metadata.RawSrcAddr;
  // Stops at the first address with an IP and port, so a protocol's own address over a TCP carrier
  // is judged by the carrier.
  while (a && !a->AddrPort() && a->RawAddr())
    a = a->RawAddr();
  return !a || a->Network() != "tcp";
}

}  // namespace

bool ParseBool(const char* value) {
  if (value == nullptr) return false;
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (std::strcmp(value, t) == 0) return true;
  }
  return false;
}

bool Disabled() {
  static const bool disabled = ParseBool(std::getenv("DISABLE_LOOPBACK_DETECTOR"));
  return disabled;
}

std::shared_ptr<Detector> Detector::NewDetector() {
  if (Disabled()) return nullptr;
  // The detector has to be owned by a shared_ptr, because NewConn and NewPacketConn take a
  // weak_ptr to it for their callbacks.
  return std::make_shared<Detector>();
}

conn::ConnPtr Detector::NewConn(conn::ConnPtr c) {
  auto local = IPEndpoint(c->LocalAddr());
  auto remote = IPEndpoint(c->RemoteAddr());
  if (!local || !remote) return c;
  {
    std::lock_guard lock(mu_);
    conns_.emplace(*local, *remote);
  }
  // The wrapper holds the detector weakly: a connection may outlive it, and its callback then does
  // nothing.
  std::weak_ptr<Detector> self = weak_from_this();
  return std::make_shared<CloseCallbackConn>(std::move(c),
                                             [self, local = *local, remote = *remote] {
                                               if (auto d = self.lock()) d->Forget(local, remote);
                                             });
}

conn::PacketConnPtr Detector::NewPacketConn(conn::PacketConnPtr c) {
  auto e = IPEndpoint(c->LocalAddr());
  if (!e) return c;
  {
    std::lock_guard lock(mu_);
    // A multiset, since two sockets may share a port number on different local addresses; the port
    // stays refused until both are closed.
    ports_.insert(e->second);
  }
  std::weak_ptr<Detector> self = weak_from_this();
  return std::make_shared<CloseCallbackPacketConn>(std::move(c), [self, port = e->second] {
    if (auto d = self.lock()) d->ForgetPort(port);
  });
}

void Detector::Forget(const Endpoint& local, const Endpoint& remote) {
  std::lock_guard lock(mu_);
  auto [first, last] = conns_.equal_range(local);
  auto it = std::find_if(first, last, [&](const auto& entry) { return entry.second == remote; });
  // Erases one entry by iterator. The same local end may have other entries with different peers,
  // and those must stay.
  if (it != last) conns_.erase(it);
}

void Detector::ForgetPort(uint16_t port) {
  std::lock_guard lock(mu_);
  if (auto it = ports_.find(port); it != ports_.end()) ports_.erase(it);
}

Error Detector::CheckConn(const constant::Metadata& metadata) const {
  if (!metadata.SrcIP) return {};
  const Endpoint source{constant::Unmap(*metadata.SrcIP), metadata.SrcPort};
  std::optional<Endpoint> taken_at;
  if (metadata.InIP) taken_at = Endpoint{constant::Unmap(*metadata.InIP), metadata.InPort};
  bool looped;
  {
    std::lock_guard lock(mu_);
    auto [first, last] = conns_.equal_range(source);
    looped = std::any_of(first, last,
                         [&](const auto& entry) { return !taken_at || entry.second == *taken_at; });
  }
  if (looped) return Errorf("%w to: %s", ErrReject, metadata.RemoteAddress());
  return {};
}

Error Detector::CheckPacketConn(const constant::Metadata& metadata) const {
  if (!metadata.SrcIP || !ArrivedAsUdp(metadata)) return {};
  address src = constant::Unmap(*metadata.SrcIP);
  // Asked before the mutex is taken, so the interface query does not hold up other users of the
  // records. If it fails, its own error is returned, which is not ErrReject.
  auto local = iface::IsLocalIp(src);
  if (!local) return local.error();
  bool recorded;
  {
    std::lock_guard lock(mu_);
    recorded = ports_.count(metadata.SrcPort) > 0;
  }
  if ((*local || src.is_loopback()) && recorded) {
    return Errorf("%w to: %s", ErrReject, metadata.RemoteAddress());
  }
  return {};
}

conn::ConnPtr NewConn(const std::shared_ptr<Detector>& d, conn::ConnPtr c) {
  return d ? d->NewConn(std::move(c)) : c;
}
conn::PacketConnPtr NewPacketConn(const std::shared_ptr<Detector>& d, conn::PacketConnPtr c) {
  return d ? d->NewPacketConn(std::move(c)) : c;
}
Error CheckConn(const std::shared_ptr<Detector>& d, const constant::Metadata& metadata) {
  return d ? d->CheckConn(metadata) : Error{};
}
Error CheckPacketConn(const std::shared_ptr<Detector>& d, const constant::Metadata& metadata) {
  return d ? d->CheckPacketConn(metadata) : Error{};
}

}  // namespace tarsel::component::loopback
