#pragma once
// REJECT, REJECT-DROP, PASS, PASS-RULE and "reject" entries: connections that carry nothing.
// REJECT ends the client's stream at once; REJECT-DROP holds it open without data for 60 s
// and then ends it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adapter/outbound/base.h"
#include "adapter/outbound/basic_option.h"
#include "adapter/outbound/option_fields.h"
#include "common/net/conn/waiters.h"

namespace tarsel::adapter::outbound {

// How long REJECT-DROP holds a stream.
inline constexpr std::chrono::seconds kDropWait{60};

// How a REJECT-DROP read waits: returns after `wait`, or earlier when `closed` is woken (the
// connection was closed). Replaceable so that tests need not wait the real time.
using DropWait = std::function<Task<void>(common::net::conn::Waiters& closed,
                                          std::chrono::steady_clock::duration wait)>;

using RejectOption = NamedEntryOption;

class Reject final : public Base {
 public:
  // `id` set: the base keeps that identifier instead of a random one. `wait` empty: the
  // steady clock.
  Reject(BaseOption opt, bool drop, std::optional<common::utils::UUID> id = std::nullopt,
         DropWait wait = nullptr);

  // Never fails: an empty stream (REJECT-DROP: one that ends after kDropWait).
  Task<Result<constant::ConnPtr>> DialContext(context::ContextPtr ctx,
                                              constant::MetadataPtr metadata) override;
  // Never fails: a packet connection that discards what it is given.
  Task<Result<constant::PacketConnPtr>> ListenPacketContext(
      context::ContextPtr ctx, constant::MetadataPtr metadata) override;
  // Sets an unset destination IP to 0.0.0.0 without asking DNS.
  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override;

 private:
  bool drop_;
  DropWait wait_;
};

std::shared_ptr<Reject> NewReject();
std::shared_ptr<Reject> NewRejectDrop(DropWait wait = nullptr);
std::shared_ptr<Reject> NewPass();
std::shared_ptr<Reject> NewPassRule();
std::shared_ptr<Reject> NewRejectWithOption(const RejectOption& option);

}  // namespace tarsel::adapter::outbound
