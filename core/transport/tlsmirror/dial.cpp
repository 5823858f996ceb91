#include "transport/tlsmirror/dial.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/cancel/context.h"
#include "common/net/deadline/pipe.h"
#include "log/log.h"
#include "transport/tlsmirror/enrollment.h"
#include "transport/tlsmirror/traffic_generator.h"

namespace tarsel::transport::tlsmirror {

namespace {

// Keeps the camouflage session's downstream flowing: what the site sends to the local TLS
// client is read and dropped until the session ends.
conn::Task<void> DrainCarrier(conn::ConnPtr carrier) {
  std::vector<uint8_t> buffer(16 * 1024);
  for (;;) {
    const conn::IoResult r = co_await carrier->Read(buffer);
    if (r.err) break;
  }
  (void)carrier->Close();
}

// What Dial and its carrier task share.
struct CarrierState {
  bool ready = false;
  bool exited = false;
  conn::Waiters changed;
};

bool WaitsForReady(const std::optional<TrafficGenerator>& plan) {
  if (!plan) return false;
  for (const TrafficStep& step : plan->steps) {
    if (step.connection_ready) return true;
  }
  return false;
}

conn::Task<void> RunCarrier(std::weak_ptr<HiddenConn> weak, CarrierSession carrier,
                            std::optional<TrafficGenerator> plan,
                            std::shared_ptr<CarrierState> state) {
  const auto mark_exited = [&state] {
    state->exited = true;
    state->changed.Wake();
  };
  if (!plan || plan->steps.empty()) {
    mark_exited();
    co_await DrainCarrier(carrier.conn);
    co_return;
  }
  auto transport = NewTrafficTransport(carrier.conn, carrier.alpn);
  if (!transport) {
    log::Debugln("[TLSMirror] %s", transport.error());
    (void)carrier.conn->Close();
    mark_exited();
    co_return;
  }
  TrafficPlanRun run;
  run.ready = [state] {
    state->ready = true;
    state->changed.Wake();
  };
  run.recalled = [weak] {
    auto hidden = weak.lock();
    return !hidden || hidden->Ended();
  };
  run.wait = [weak](conn::Deadline until) -> conn::Task<Error> {
    auto hidden = weak.lock();
    if (!hidden) co_return common::cancel::kCanceled;
    co_return co_await hidden->SleepUntil(until);
  };
  Error failure;
  const TrafficPlanEnd end =
      co_await RunTrafficPlan(*transport, carrier.alpn, *plan, std::move(run), &failure);
  mark_exited();
  if (end == TrafficPlanEnd::kCarrierClosed) co_return;
  log::Debugln("[TLSMirror] carrier step failed: %s", failure);
  // A carrier left unread would block the relay's writer towards the local TLS client, and
  // the server's hidden records queue behind it: keep the session read until it ends. Over
  // HTTP/2 the client connection itself goes on reading for as long as it is kept.
  if (carrier.alpn == "h2") {
    if (auto hidden = weak.lock()) {
      auto relay = hidden->relay();
      hidden.reset();
      co_await relay->WaitEnded();
    }
    (*transport)->Close();
    co_return;
  }
  co_await DrainCarrier(carrier.conn);
}

// Waits for the plan's ready step; the error when the carrier task, the hidden connection or
// `ctx` ends first.
conn::Task<Error> WaitCarrierReady(context::ContextPtr ctx, std::shared_ptr<HiddenConn> hidden,
                                   std::shared_ptr<CarrierState> state) {
  std::function<bool()> stop_watch;
  if (ctx) {
    const conn::Executor ex = hidden->get_executor();
    std::weak_ptr<CarrierState> weak = state;
    stop_watch = ctx->AfterFunc([weak, ex] {
      boost::asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->changed.Wake();
      });
    });
  }
  // The relay's end wakes the hidden connection, not this state: look again now and then.
  Error err;
  for (;;) {
    if (state->ready) break;
    if (ctx && ctx->Err()) {
      err = ctx->Err();
      break;
    }
    if (hidden->Ended()) {
      err = common::cancel::kCanceled;
      break;
    }
    if (state->exited) {
      err = Error::New("tlsmirror: carrier traffic generator exited before ready");
      break;
    }
    co_await state->changed.Wait(conn::Clock::now() + std::chrono::milliseconds(200));
  }
  if (stop_watch) (void)stop_watch();
  co_return err;
}

}  // namespace

conn::Task<Result<std::shared_ptr<HiddenConn>>> Dial(context::ContextPtr ctx, conn::ConnPtr c,
                                                     Config config, CarrierHandshake handshake) {
  auto key = DecodePrimaryKey(config.primary_key);
  if (!key.ok()) co_return key.error();
  if (config.connection_enrolment) {
    auto id = DeriveEnrollmentServerIdentifier(*key);
    if (!id.ok()) {
      (void)c->Close();
      co_return id.error();
    }
    if (config.marks.refuse_loopback && config.marks.loopback_identifier == *id) {
      (void)c->Close();
      co_return Error::New("tlsmirror: loopback protection refused dialing to self");
    }
  }
  auto [tls_end, relay_end] = common::net::deadline::Pipe(c->get_executor());
  auto relay = std::make_shared<MirrorRelay>(relay_end, c, config.explicit_nonce_cipher_suites);
  auto hidden = HiddenConn::Attach(relay, *key, false, config);
  relay->Start();
  auto carrier = co_await handshake(ctx, tls_end);
  if (!carrier.ok()) {
    (void)hidden->Close();
    (void)tls_end->Close();
    co_return Errorf("tlsmirror: carrier handshake failed: %w", carrier.error());
  }
  auto state = std::make_shared<CarrierState>();
  boost::asio::co_spawn(c->get_executor(),
                        RunCarrier(hidden, *carrier, config.embedded_traffic_generator, state),
                        boost::asio::detached);
  if (WaitsForReady(config.embedded_traffic_generator)) {
    if (Error err = co_await WaitCarrierReady(ctx, hidden, state)) {
      (void)hidden->Close();
      co_return err;
    }
  }
  if (config.connection_enrolment && !config.marks.enrollment_bypassed) {
    auto randoms = relay->HandshakeRandoms();
    Error err = randoms.ok() ? Error() : randoms.error();
    if (!err) {
      err = co_await VerifyConnectionEnrollment(ctx, config, *key, randoms->first, randoms->second);
    }
    if (err) {
      (void)hidden->Close();
      co_return err;
    }
  }
  co_return hidden;
}

}  // namespace tarsel::transport::tlsmirror
