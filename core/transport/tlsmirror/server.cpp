#include "transport/tlsmirror/server.h"

#include "common/cancel/context.h"
#include "transport/tlsmirror/enrollment.h"

namespace tarsel::transport::tlsmirror {

namespace {

// What the relay's hooks and the waiting caller share.
struct ServerHandover {
  bool handed_over = false;
  bool ended = false;
  conn::Waiters changed;
  // Takes the session out of the enrollment registry once it was put there.
  std::function<void()> remove_enrollment;
};

// Puts the session in the enrollment registry at its first handshake record from the site
// that comes with both randoms known (the ServerHello); a failed registration is tried again
// at the next handshake record. Never consumes the record.
MirrorRelay::Hook EnrollmentRegistration(std::weak_ptr<MirrorRelay> weak_relay,
                                         std::shared_ptr<EnrollmentProcessor> processor,
                                         std::shared_ptr<ServerHandover> state) {
  return [weak_relay, processor, state](Record& record) -> conn::Task<Result<bool>> {
    if (record.type != kHandshakeType || state->remove_enrollment) co_return false;
    auto relay = weak_relay.lock();
    if (!relay) co_return false;
    auto randoms = relay->HandshakeRandoms();
    if (!randoms.ok()) co_return false;
    auto removal = processor->Add(randoms->first, randoms->second);
    if (removal.ok()) state->remove_enrollment = *removal;
    co_return false;
  };
}

}  // namespace

conn::Task<Result<std::shared_ptr<HiddenConn>>> ServeConnReady(context::ContextPtr ctx,
                                                               conn::ConnPtr accepted,
                                                               conn::ConnPtr camouflage,
                                                               Config config) {
  auto key = DecodePrimaryKey(config.primary_key);
  if (!key.ok()) {
    (void)accepted->Close();
    (void)camouflage->Close();
    co_return key.error();
  }
  auto relay =
      std::make_shared<MirrorRelay>(accepted, camouflage, config.explicit_nonce_cipher_suites);
  auto hidden = HiddenConn::Attach(relay, *key, true, config);
  auto state = std::make_shared<ServerHandover>();
  auto& hooks = relay->hooks();
  hooks.on_c2s = [inbound = std::move(hooks.on_c2s),
                  state](Record& record) -> conn::Task<Result<bool>> {
    auto call = inbound(record);
    Result<bool> consumed = co_await std::move(call);
    if (consumed.ok() && *consumed && !state->handed_over) {
      state->handed_over = true;
      state->changed.Wake();
    }
    co_return consumed;
  };
  if (config.connection_enrolment) {
    hooks.on_s2c = EnrollmentRegistration(relay, EnrollmentProcessor::For(*key), state);
  }
  hooks.on_close = [previous = std::move(hooks.on_close), state] {
    if (previous) previous();
    if (state->remove_enrollment) {
      state->remove_enrollment();
      state->remove_enrollment = nullptr;
    }
    state->ended = true;
    state->changed.Wake();
  };
  std::function<bool()> stop_watch;
  if (ctx) {
    std::weak_ptr<MirrorRelay> weak = relay;
    const conn::Executor ex = accepted->get_executor();
    stop_watch = ctx->AfterFunc([weak, ex] {
      boost::asio::post(ex, [weak] {
        if (auto r = weak.lock()) r->Close();
      });
    });
  }
  relay->Start();
  while (!state->handed_over && !state->ended)
    co_await state->changed.Wait();
  if (stop_watch) (void)stop_watch();
  if (state->handed_over && !relay->Ended()) co_return hidden;
  if (ctx && ctx->Err()) co_return ctx->Err();
  co_return relay->EndError();
}

}  // namespace tarsel::transport::tlsmirror
