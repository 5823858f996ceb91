#include "adapter/outbound/easytier_dns_transport.h"

#include "adapter/outbound/easytier.h"
#include "common/cancel/context.h"

namespace tarsel::adapter::outbound {

namespace msg = component::dns::message;
namespace et = component::easytier;

namespace {

constexpr uint32_t kOverlayTTL = 60;

}  // namespace

msg::Message OverlayDNSReply(const msg::Message& query, const std::string& zone,
                             const std::vector<et::Node>& nodes) {
  msg::Message reply;
  reply.header.id = query.header.id;
  reply.header.response = true;
  reply.header.opcode = query.header.opcode;
  if (query.header.opcode == msg::opcode::kQuery) {
    reply.header.recursion_desired = query.header.recursion_desired;
    reply.header.checking_disabled = query.header.checking_disabled;
  }
  reply.header.authoritative = true;
  reply.header.recursion_available = true;
  const msg::Question& question = query.question.front();
  reply.question.push_back(question);
  if (question.qtype == msg::type::kA) {
    if (auto found = et::LookupOverlayHost(question.name, zone, nodes)) {
      reply.answer.push_back(msg::MakeRecord(question.name, kOverlayTTL, msg::A{*found}));
    } else {
      reply.header.rcode = msg::rcode::kNameError;
    }
  } else if (question.qtype == msg::type::kPTR) {
    std::optional<std::string> name;
    if (auto address = et::ParsePTRIPv4(question.name))
      name = et::LookupOverlayPTR(boost::asio::ip::address(*address), zone, nodes);
    if (name) {
      reply.answer.push_back(msg::MakeRecord(question.name, kOverlayTTL, msg::PTR{*name}));
    } else {
      reply.header.rcode = msg::rcode::kNameError;
    }
  }
  return reply;
}

dns::awaitable<Result<dns::Message>> easyTierDNSTransport::ExchangeContext(
    const dns::Message& query) {
  if (query.question.empty()) co_return Error::New("should have one question at least");
  std::shared_ptr<EasyTier> adapter = adapter_.lock();
  if (!adapter) co_return Error::New("easytier outbound closed");
  // The resolver cancels an exchange through the awaiting coroutine, not through a context.
  context::ContextPtr ctx = common::cancel::Context::Background();
  if (Error err = co_await adapter->ensureStarted(ctx)) co_return err;
  auto nodes = co_await adapter->overlayNodes(ctx);
  if (!nodes) co_return nodes.error();
  co_return OverlayDNSReply(query, adapter->zone(), *nodes);
}

}  // namespace tarsel::adapter::outbound
