#include "transport/hysteria2/realm/rendezvous_socket.h"

#include <cstring>

#include "transport/hysteria2/realm/punch.h"

namespace tarsel::transport::hysteria2::realm {

namespace {

constexpr auto kStunResend = std::chrono::milliseconds(500);

// Compares addresses as sockets do: an IPv4-mapped IPv6 source equals its IPv4 form.
bool SameEndpoint(const nc::Addr& a, const nc::Addr& b) {
  auto plain = [](const boost::asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      return boost::asio::ip::address(
          boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()));
    return ip;
  };
  return a.Port() == b.Port() && plain(a.IP()) == plain(b.IP());
}

}  // namespace

bool RendezvousSocket::Take(std::span<const uint8_t> d, const nc::Addr& from) {
  if (LooksLikePunch(d)) {
    ++punches_;
    return true;
  }
  if (!LooksLikeStun(d)) return false;
  auto it = pending_.find(StunTransactionOf(d));
  if (it == pending_.end()) return false;
  if (!SameEndpoint(from, it->second->server)) return false;
  auto mapped = ParseBindingResponse(d, it->first);
  if (!mapped) return true;
  it->second->mapped = *mapped;
  it->second->answered.Wake();
  pending_.erase(it);
  return true;
}

nc::Task<nc::PacketRead> RendezvousSocket::WaitReadFrom() {
  for (;;) {
    nc::PacketRead r = co_await inner_->WaitReadFrom();
    if (r.data.Len() == 0 || !Take(r.data.Bytes(), r.addr)) co_return r;
  }
}

nc::Task<nc::ReadFromResult> RendezvousSocket::ReadFrom(std::span<uint8_t> p) {
  nc::PacketRead r = co_await WaitReadFrom();
  const size_t n = std::min(p.size(), r.data.Len());
  if (n > 0) std::memcpy(p.data(), r.data.Bytes().data(), n);
  co_return nc::ReadFromResult{n, r.addr, r.err};
}

size_t RendezvousSocket::TryReadMany(std::vector<nc::PacketRead>& out, size_t max) {
  const size_t before = out.size();
  inner_->TryReadMany(out, max);
  auto taken = std::remove_if(
      out.begin() + static_cast<std::ptrdiff_t>(before), out.end(),
      [this](nc::PacketRead& r) { return r.data.Len() > 0 && Take(r.data.Bytes(), r.addr); });
  out.erase(taken, out.end());
  return out.size() - before;
}

nc::Task<Result<nc::Addr>> RendezvousSocket::Stun(nc::Addr server, nc::Deadline deadline) {
  auto self = shared_from_this();
  const StunTransaction id = NewStunTransaction();
  auto pending = std::make_shared<Pending>();
  pending->server = server;
  pending_[id] = pending;
  const std::vector<uint8_t> request = EncodeBindingRequest(id);
  while (!pending->mapped && nc::Clock::now() < deadline) {
    co_await inner_->WriteTo(request, server);
    co_await pending->answered.Wait(std::min(deadline, nc::Clock::now() + kStunResend));
  }
  pending_.erase(id);
  if (!pending->mapped) co_return Error::New("stun: no answer from " + server.String());
  co_return *pending->mapped;
}

nc::Task<Result<nc::Addr>> StunQuery(nc::PacketConn& pc, nc::Addr server, nc::Deadline deadline) {
  const StunTransaction id = NewStunTransaction();
  const std::vector<uint8_t> request = EncodeBindingRequest(id);
  Result<nc::Addr> out = Error::New("stun: no answer from " + server.String());
  while (nc::Clock::now() < deadline) {
    co_await pc.WriteTo(request, server);
    pc.SetReadDeadline(std::min(deadline, nc::Clock::now() + kStunResend));
    bool answered = false;
    for (;;) {
      nc::PacketRead r = co_await pc.WaitReadFrom();
      if (r.data.Len() == 0) {
        if (r.err && !Is(r.err, nc::kTimeout)) {
          pc.SetReadDeadline(nc::kNoDeadline);
          co_return r.err;
        }
        break;  // time to send again
      }
      if (!SameEndpoint(r.addr, server)) continue;
      auto mapped = ParseBindingResponse(r.data.Bytes(), id);
      if (!mapped) continue;
      out = *mapped;
      answered = true;
      break;
    }
    if (answered) break;
  }
  pc.SetReadDeadline(nc::kNoDeadline);
  co_return out;
}

}  // namespace tarsel::transport::hysteria2::realm
