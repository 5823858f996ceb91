#include "transport/hysteria2/realm/caller.h"

#include "log/log.h"
#include "transport/hysteria2/realm/punch.h"
#include "transport/hysteria2/realm/rendezvous_socket.h"

namespace tarsel::transport::hysteria2::realm {

using context::cancel::Context;

namespace {

constexpr auto kCallerStunWait = std::chrono::seconds(2);
constexpr auto kCallerPunchFor = std::chrono::seconds(5);
constexpr auto kCallerPunchEvery = std::chrono::milliseconds(250);

// Punches every owner address and returns the first that punches back.
nc::Task<Result<nc::Addr>> Punch(nc::PacketConn& pc, const std::vector<nc::Addr>& owners,
                                 const PunchSecret& secret, nc::Deadline until) {
  Result<nc::Addr> out = Error::New("hysteria2 realm: no owner address answered the punch");
  bool found = false;
  while (!found && nc::Clock::now() < until) {
    for (const auto& to : owners) {
      const auto punch = MakePunch(secret, PunchRole::kCaller);
      co_await pc.WriteTo(punch, to);
    }
    pc.SetReadDeadline(std::min(until, nc::Clock::now() + kCallerPunchEvery));
    for (;;) {
      nc::PacketRead r = co_await pc.WaitReadFrom();
      if (r.data.Len() == 0) {
        if (r.err && !Is(r.err, nc::kTimeout)) {
          out = r.err;
          found = true;
        }
        break;
      }
      if (IsPunchFrom(r.data.Bytes(), secret, PunchRole::kOwner)) {
        out = r.addr;
        found = true;
        break;
      }
    }
  }
  pc.SetReadDeadline(nc::kNoDeadline);
  co_return out;
}

}  // namespace

nc::Task<Result<nc::Addr>> Rendezvous(nc::PacketConn& pc, const CallerConfig& config,
                                      nc::Deadline deadline) {
  const nc::Addr local = pc.LocalAddr();
  std::vector<nc::Addr> found;
  for (const auto& entry : config.stun_servers) {
    auto server = co_await ResolveStunServer(entry, config.lookup, local.IP().is_v6());
    if (!server) {
      log::Warnln("[Realm] %s", server.error());
      continue;
    }
    auto mapped =
        co_await StunQuery(pc, *server, std::min(deadline, nc::Clock::now() + kCallerStunWait));
    if (!mapped) {
      log::Warnln("[Realm] %s", mapped.error());
      continue;
    }
    found.push_back(*mapped);
  }
  const std::vector<std::string> ours = AddressList(found, local);
  if (ours.empty()) co_return Error::New("hysteria2 realm: no STUN server answered");

  const PunchSecret secret = PunchSecret::Random();
  auto ex = co_await boost::asio::this_coro::executor;
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), ex, deadline);
  ApiClient api(config.endpoint);
  auto answer = co_await api.Connect(ctx, ours, secret.NonceHex(), secret.ObfsHex());
  cancel();
  if (!answer) co_return answer.error();
  if (answer->nonce != secret.NonceHex())
    co_return Error::New("hysteria2 realm: the answer is for another attempt");
  std::vector<nc::Addr> owners;
  for (const auto& text : answer->addresses)
    if (auto a = ParseSocketAddress(text)) owners.push_back(*a);
  if (owners.empty()) co_return Error::New("hysteria2 realm: the owner gave no usable address");
  log::Debugln("[Realm] %s: punching towards %d owner addresses", config.endpoint.realm_id,
               owners.size());
  co_return co_await Punch(pc, owners, secret,
                           std::min(deadline, nc::Clock::now() + kCallerPunchFor));
}

}  // namespace tarsel::transport::hysteria2::realm
