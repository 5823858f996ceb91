#include "transport/tlsmirror/server.h"

#include "common/cancel/context.h"

namespace tarsel::transport::tlsmirror {

namespace {

// What the relay's hooks and the waiting caller share.
struct ServerHandover {
  bool handed_over = false;
  bool ended = false;
  conn::Waiters changed;
};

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
  hooks.on_close = [previous = std::move(hooks.on_close), state] {
    if (previous) previous();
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
