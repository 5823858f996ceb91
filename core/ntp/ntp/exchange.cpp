#include "ntp/ntp/exchange.h"

#include <array>
#include <random>

#include "common/net/context_conn.h"
#include "ntp/ntp/packet.h"

namespace tarsel::ntp::ntp {

namespace conn = common::net::conn;

namespace {

// The request's transmit time stamp: random bytes, so that the local time does not leave the
// machine and a forged reply cannot guess it; the local time when no random bytes are at hand.
// The system's random source rather than OpenSSL's: OpenSSL would set up per-thread generator
// state on whichever engine thread sends first, which nothing else here needs.
Timestamp RequestStamp(std::chrono::system_clock::time_point local) {
  try {
    std::random_device source;
    return static_cast<Timestamp>(source()) << 32 | source();
  } catch (const std::exception&) {
    return ToTimestamp(local);
  }
}

// Sends the request and reads until the reply to it arrives; replies to other requests are
// skipped until the deadline.
conn::Task<Result<Response>> SendAndRead(conn::Conn& c, const LocalClock& clock) {
  (void)c.SetDeadline(conn::Clock::now() + kExchangeTimeout);
  const auto t1 = clock();
  const Timestamp stamp = RequestStamp(t1);
  const auto request = NewRequest(stamp);
  auto writing = c.Write(request);
  conn::IoResult w = co_await std::move(writing);
  if (w.err) co_return w.err;
  std::array<uint8_t, 1024> buffer{};
  for (;;) {
    auto reading = c.Read(buffer);
    conn::IoResult r = co_await std::move(reading);
    if (r.err) co_return r.err;
    const auto t4 = clock();
    const std::span<const uint8_t> reply(buffer.data(), r.n);
    if (!Answers(reply, stamp)) continue;
    auto times = ParseReply(reply);
    if (!times) co_return times.error();
    const Timestamp local_sent = ToTimestamp(t1);
    const Timestamp local_received = ToTimestamp(t4);
    Response response;
    response.ClockOffset =
        (Between(local_sent, times->receive) + Between(local_received, times->transmit)) / 2;
    response.Time = t1 + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             Between(local_sent, times->transmit));
    co_return response;
  }
}

}  // namespace

conn::Task<Result<Response>> Exchange(context::cancel::ContextPtr ctx, constant::Dialer& dialer,
                                      std::string server, LocalClock clock) {
  auto dialing = dialer.DialContext(ctx, "udp", std::move(server));
  auto dialed = co_await std::move(dialing);
  if (!dialed) co_return dialed.error();
  conn::ConnPtr c = *dialed;
  auto guard = common::net::SetupContextForConn(ctx, c);
  auto exchanging = SendAndRead(*c, clock);
  Result<Response> result = co_await std::move(exchanging);
  Error err = result ? Error{} : result.error();
  co_await guard.Done(&err);
  (void)c->Close();
  if (err) co_return err;
  co_return result;
}

}  // namespace tarsel::ntp::ntp
