#include "adapter/outbound/reject.h"

#include <boost/asio/this_coro.hpp>

#include "adapter/outbound/conn.h"
#include "adapter/outbound/nop_conn.h"

namespace tarsel::adapter::outbound {

namespace nc = common::net::conn;

Reject::Reject(BaseOption opt, bool drop, std::optional<common::utils::UUID> id, DropWait wait)
    : Base(std::move(opt), id ? *id : common::utils::NewUUIDV4()),
      drop_(drop),
      wait_(std::move(wait)) {}

Task<Result<constant::ConnPtr>> Reject::DialContext(context::ContextPtr, constant::MetadataPtr) {
  auto ex = co_await boost::asio::this_coro::executor;
  nc::ConnPtr c;
  if (drop_) {
    c = NewDropConn(ex, wait_);
  } else {
    c = NewNopConn(ex);
  }
  co_return NewConn(std::move(c), *this);
}

Task<Result<constant::PacketConnPtr>> Reject::ListenPacketContext(context::ContextPtr ctx,
                                                                  constant::MetadataPtr metadata) {
  co_await ResolveUDP(std::move(ctx), metadata);
  auto ex = co_await boost::asio::this_coro::executor;
  co_return NewPacketConn(NewNopPacketConn(ex), *this);
}

Task<Error> Reject::ResolveUDP(context::ContextPtr, constant::MetadataPtr metadata) {
  if (!metadata->DstIP) metadata->DstIP = boost::asio::ip::address_v4::any();
  co_return Error{};
}

namespace {

BaseOption BuiltIn(std::string name, constant::AdapterType type) {
  BaseOption opt;
  opt.Name = std::move(name);
  opt.Type = type;
  opt.UDP = true;
  return opt;
}

}  // namespace

std::shared_ptr<Reject> NewReject() {
  return std::make_shared<Reject>(BuiltIn("REJECT", constant::AdapterType::Reject), false);
}

std::shared_ptr<Reject> NewRejectDrop(DropWait wait) {
  return std::make_shared<Reject>(BuiltIn("REJECT-DROP", constant::AdapterType::RejectDrop), true,
                                  std::nullopt, std::move(wait));
}

std::shared_ptr<Reject> NewPass() {
  return std::make_shared<Reject>(BuiltIn("PASS", constant::AdapterType::Pass), false,
                                  common::utils::UUID{});
}

std::shared_ptr<Reject> NewPassRule() {
  return std::make_shared<Reject>(BuiltIn("PASS-RULE", constant::AdapterType::PassRule), false,
                                  common::utils::UUID{});
}

std::shared_ptr<Reject> NewRejectWithOption(const RejectOption& option) {
  return std::make_shared<Reject>(BuiltIn(option.Name, constant::AdapterType::Reject), false);
}

}  // namespace tarsel::adapter::outbound
