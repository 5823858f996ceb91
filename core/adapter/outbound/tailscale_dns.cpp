/*
 * Answers a DNS message through an adapter it holds weakly: starts the node when needed, asks its
 * local client for the first question, then parses the raw reply. Errors from the start, the
 * client and the parser go back unchanged.
 */
#include "adapter/outbound/tailscale_dns.h"

#include "adapter/outbound/tailscale.h"
#include "component/dns/message/types.h"

namespace tarsel::adapter::outbound {

namespace message = component::dns::message;

std::string tailscaleDNSTransport::Address() const {
  return "tailscale://" + name_;
}

dns::awaitable<Result<dns::Message>> tailscaleDNSTransport::ExchangeContext(
    const dns::Message& msg) {
  if (msg.question.empty()) co_return Error::New("should have one question at least");
  auto tailscale = tailscale_.lock();
  if (!tailscale) co_return Error::New("tailscale outbound closed");
  const uint16_t id = msg.header.id;
  const message::Question question = msg.question.front();
  // Cancelling the awaiting coroutine ends the wait; the query itself has no context of its own.
  const context::ContextPtr background = context::cancel::Context::Background();
  if (Error err = co_await tailscale->ensureStarted(background)) co_return err;
  const std::string query_type = message::TypeToString(question.qtype);
  // A type without a name comes back as its number, so 65000 gives "TYPE65000" and is refused
  // before the node's DNS is asked.
  if (query_type == "TYPE" + std::to_string(question.qtype))
    co_return Errorf("unsupported query type: %d", question.qtype);
  auto client = co_await tailscale->localClient();
  if (!client) co_return client.error();
  auto raw = co_await (*client)->QueryDNS(background, question.name, query_type);
  if (!raw) co_return raw.error();
  auto answer = message::Unpack(*raw);
  if (!answer) co_return answer.error();
  // The node was given only a name and a type, so the caller's id is put back here.
  answer->header.id = id;
  co_return std::move(*answer);
}

}  // namespace tarsel::adapter::outbound
