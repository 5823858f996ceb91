#include "dns/handler.h"

#include "common/strfmt/sprintf.h"
#include "component/dns/message/edns.h"
#include "dns/cache.h"
#include "dns/debug_log.h"
#include "dns/resolver.h"
#include "log/log.h"

namespace tarsel::dns {

namespace {

const Error ErrNoQuestion = Error::New("at least one question is required");
constexpr uint32_t kHostsTTL = 10;

std::string Domain(const component::dns::message::Question& q) {
  std::string name = q.name;
  while (!name.empty() && name.back() == '.')
    name.pop_back();
  return name;
}

boost::asio::ip::address Unmap(const boost::asio::ip::address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  return ip;
}

// Global unicast as the mapping wants it: private networks count, loopback, link-local,
// multicast, unspecified and broadcast do not.
bool IsGlobalUnicast(const boost::asio::ip::address& ip) {
  if (ip.is_unspecified() || ip.is_loopback() || ip.is_multicast()) return false;
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    if (b[0] == 169 && b[1] == 254) return false;
    return ip.to_v4() != boost::asio::ip::address_v4::broadcast();
  }
  return !ip.to_v6().is_link_local();
}

ResourceRecord Record(const std::string& name, uint32_t ttl, component::dns::message::Rdata data) {
  return component::dns::message::MakeRecord(name, ttl, std::move(data));
}

// Notes the global unicast addresses of an answer as names of `domain`.
void RecordMapping(Mapping& mapping, const std::string& domain,
                   const std::vector<ResourceRecord>& answer) {
  for (const auto& rr : answer) {
    boost::asio::ip::address ip;
    if (const auto* a = std::get_if<component::dns::message::A>(&rr.data))
      ip = a->addr;
    else if (const auto* aaaa = std::get_if<component::dns::message::AAAA>(&rr.data))
      ip = aaaa->addr;
    else
      continue;
    ip = Unmap(ip);
    if (IsGlobalUnicast(ip)) mapping.Set(ip, domain);
  }
}

// The answer from a fake-IP pool; nullopt when the query goes on to the next step.
std::optional<Message> FakeIPAnswer(
    const Message& query, const std::shared_ptr<const component::fakeip::Skipper>& skipper,
    const std::shared_ptr<component::fakeip::Pool>& pool4,
    const std::shared_ptr<component::fakeip::Pool>& pool6, uint32_t ttl) {
  const auto& q = query.question.front();
  std::string host = Domain(q);
  if (skipper && skipper->ShouldSkipped(host)) return std::nullopt;
  ResourceRecord rr;
  switch (q.qtype) {
    case component::dns::message::type::kA:
      if (!pool4) return handleMsgWithEmptyAnswer(query);
      rr = Record(q.name, ttl, component::dns::message::A{pool4->Lookup(host).to_v4()});
      break;
    case component::dns::message::type::kAAAA:
      if (!pool6) return handleMsgWithEmptyAnswer(query);
      rr = Record(q.name, ttl, component::dns::message::AAAA{pool6->Lookup(host).to_v6()});
      break;
    case component::dns::message::type::kSVCB:
    case component::dns::message::type::kHTTPS:
      return handleMsgWithEmptyAnswer(query);
    default:
      return std::nullopt;
  }
  Message answer = query;
  answer.answer = {std::move(rr)};
  setMsgTTL(answer, ttl);
  SetReply(answer, query);
  answer.header.rcode = component::dns::message::rcode::kSuccess;
  answer.header.authoritative = true;
  answer.header.recursion_available = true;
  return answer;
}

// What the hosts table makes of a query: an answer, or an alias whose target is to be asked
// for instead; neither when the query goes on to the next step.
struct HostsResult {
  std::optional<Message> answer;
  std::optional<std::string> alias;
};

HostsResult LookupHosts(const Message& query, Mapping* mapping) {
  const auto& q = query.question.front();
  if (!isIPRequest(q)) return {};
  auto hosts = component::resolver::DefaultHosts.load();
  std::string domain = Domain(q);
  bool want_ips = q.qtype == component::dns::message::type::kA ||
                  q.qtype == component::dns::message::type::kAAAA;
  auto value = hosts->Search(domain, !want_ips);
  if (!value && want_ips) {
    // An alias whose target has no address of its own: ask for the target instead.
    if (auto alias = hosts->Search(domain, true); alias && alias->IsDomain)
      return {std::nullopt, alias->Domain};
  }
  if (!value) return {};

  Message answer = query;
  if (q.qtype == component::dns::message::type::kCNAME) {
    answer.answer.insert(
        answer.answer.begin(),
        Record(q.name, kHostsTTL, component::dns::message::CNAME{value->Domain + "."}));
  } else {
    for (const auto& ip : value->IPs) {
      if (q.qtype == component::dns::message::type::kA && ip.is_v4()) {
        answer.answer.push_back(Record(q.name, kHostsTTL, component::dns::message::A{ip.to_v4()}));
      } else if (q.qtype == component::dns::message::type::kAAAA && ip.is_v6()) {
        answer.answer.push_back(
            Record(q.name, kHostsTTL, component::dns::message::AAAA{ip.to_v6()}));
      } else {
        continue;
      }
      if (mapping) mapping->Set(ip, domain);
    }
  }
  SetReply(answer, query);
  answer.header.rcode = component::dns::message::rcode::kSuccess;
  answer.header.authoritative = true;
  answer.header.recursion_available = true;
  return {std::move(answer), std::nullopt};
}

awaitable<Result<Message>> Ready(Message answer) {
  co_return answer;
}

// Asks for the target of a hosts alias and answers the query with the alias in front.
awaitable<Result<Message>> ServeAlias(
    std::function<awaitable<Result<Message>>(std::shared_ptr<context::DNSContext>, Message)> next,
    std::shared_ptr<context::DNSContext> ctx, Message query, std::string alias) {
  const auto& q = query.question.front();
  Message copy = query;
  copy.question.front().name = alias + ".";
  auto answer = co_await next(ctx, std::move(copy));
  if (!answer) co_return answer;
  answer->header.id = query.header.id;
  answer->question = query.question;
  answer->answer.insert(answer->answer.begin(),
                        Record(q.name, kHostsTTL, component::dns::message::CNAME{alias + "."}));
  co_return answer;
}

// The engine's resolver behind the interface, when it has a cache to answer from at once.
std::shared_ptr<Resolver> CachingResolver(
    const std::shared_ptr<component::resolver::Resolver>& resolver) {
  if (auto* group = dynamic_cast<Resolvers*>(resolver.get())) return group->Main;
  return std::dynamic_pointer_cast<Resolver>(resolver);
}

}  // namespace

handler compose(const std::vector<middleware>& middlewares, handler inner) {
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it)
    inner = (*it)(inner);
  return inner;
}

handler withResolver(std::shared_ptr<component::resolver::Resolver> resolver, bool ipv6) {
  handler h;
  h.serve = [resolver, ipv6](std::shared_ptr<context::DNSContext> ctx,
                             Message query) -> awaitable<Result<Message>> {
    ctx->SetType("raw");
    if (!ipv6 && query.question.front().qtype == component::dns::message::type::kAAAA)
      co_return handleMsgWithEmptyAnswer(query);
    // The reply needs only the query's header and first question; the query itself goes on.
    Message reply_to;
    reply_to.header = query.header;
    reply_to.question.push_back(query.question.front());
    auto answer = co_await resolver->ExchangeContext(std::move(query));
    if (!answer) {
      if (DebugLogged()) {
        log::Debugln("[DNS Server] Exchange %s failed: %v", reply_to.question.front().String(),
                     answer.error());
      }
      co_return answer.error();
    }
    SetReply(*answer, reply_to);
    answer->header.authoritative = true;
    co_return answer;
  };
  // A cache hit leaves as the cached answer; the server makes it a reply to the query as
  // `serve` would (SetReply, authoritative).
  h.quick = [cache = CachingResolver(resolver), ipv6](
                const Message& query,
                const boost::asio::any_io_executor& ex) -> std::optional<QuickAnswer> {
    if (!ipv6 && query.question.front().qtype == component::dns::message::type::kAAAA)
      return handleMsgWithEmptyAnswer(query);
    if (!cache) return std::nullopt;
    auto hit = cache->CachedAnswer(query, ex);
    if (!hit) return std::nullopt;
    return std::move(*hit);
  };
  return h;
}

middleware withMapping(std::shared_ptr<Mapping> mapping) {
  return [mapping](handler next) -> handler {
    handler h;
    h.serve = [mapping, next = next.serve](std::shared_ptr<context::DNSContext> ctx,
                                           Message query) -> awaitable<Result<Message>> {
      const auto q = query.question.front();
      if (!isIPRequest(q)) co_return co_await next(ctx, std::move(query));
      auto answer = co_await next(ctx, std::move(query));
      if (!answer) co_return answer;
      RecordMapping(*mapping, Domain(q), answer->answer);
      co_return answer;
    };
    h.quick = [mapping, next = next.quick](
                  const Message& query,
                  const boost::asio::any_io_executor& ex) -> std::optional<QuickAnswer> {
      if (!next) return std::nullopt;
      auto answer = next(query, ex);
      if (!answer || !isIPRequest(query.question.front())) return answer;
      const auto& records = std::holds_alternative<Message>(*answer)
                                ? std::get<Message>(*answer).answer
                                : std::get<CacheHit>(*answer).stored->msg.answer;
      RecordMapping(*mapping, Domain(query.question.front()), records);
      return answer;
    };
    return h;
  };
}

middleware withFakeIP(std::shared_ptr<const component::fakeip::Skipper> skipper,
                      std::shared_ptr<component::fakeip::Pool> pool4,
                      std::shared_ptr<component::fakeip::Pool> pool6, uint32_t ttl) {
  return [=](handler next) -> handler {
    handler h;
    h.serve = [=, next = next.serve](std::shared_ptr<context::DNSContext> ctx,
                                     Message query) -> awaitable<Result<Message>> {
      auto answer = FakeIPAnswer(query, skipper, pool4, pool6, ttl);
      if (!answer) co_return co_await next(ctx, std::move(query));
      if (!answer->answer.empty()) ctx->SetType("fakeip");
      co_return std::move(*answer);
    };
    h.quick = [=, next = next.quick](
                  const Message& query,
                  const boost::asio::any_io_executor& ex) -> std::optional<QuickAnswer> {
      auto answer = FakeIPAnswer(query, skipper, pool4, pool6, ttl);
      if (answer) return std::move(*answer);
      if (!next) return std::nullopt;
      return next(query, ex);
    };
    return h;
  };
}

middleware withHosts(std::shared_ptr<Mapping> mapping) {
  return [mapping](handler next) -> handler {
    handler h;
    // Not a coroutine: a query the table does not know goes on without a frame of its own.
    h.serve = [mapping, next = next.serve](std::shared_ptr<context::DNSContext> ctx,
                                           Message query) -> awaitable<Result<Message>> {
      HostsResult found = LookupHosts(query, mapping.get());
      if (found.answer) {
        ctx->SetType("host");
        return Ready(std::move(*found.answer));
      }
      if (!found.alias) return next(std::move(ctx), std::move(query));
      return ServeAlias(next, std::move(ctx), std::move(query), std::move(*found.alias));
    };
    h.quick = [mapping, next = next.quick](
                  const Message& query,
                  const boost::asio::any_io_executor& ex) -> std::optional<QuickAnswer> {
      HostsResult found = LookupHosts(query, mapping.get());
      if (found.answer) return std::move(*found.answer);
      // An alias is rare; its answer is put together by `serve`.
      if (found.alias || !next) return std::nullopt;
      return next(query, ex);
    };
    return h;
  };
}

handler newHandler(std::shared_ptr<component::resolver::Resolver> resolver,
                   std::shared_ptr<ResolverEnhancer> mapper) {
  std::vector<middleware> chain;
  if (mapper->useHosts) chain.push_back(withHosts(mapper->mapping));
  if (mapper->mode == constant::DNSFakeIP) {
    chain.push_back(withFakeIP(mapper->fakeIPSkipper, mapper->fakeIPPool, mapper->fakeIPPool6,
                               static_cast<uint32_t>(mapper->fakeIPTTL)));
  }
  if (mapper->mode != constant::DNSNormal) chain.push_back(withMapping(mapper->mapping));
  return compose(chain, withResolver(std::move(resolver), mapper->ipv6));
}

awaitable<Result<Message>> Service::ServeMsg(Message msg) {
  if (msg.question.empty()) co_return ErrNoQuestion;
  auto ctx = std::make_shared<context::DNSContext>(context::cancel::Context::Background());
  const component::dns::message::ResourceRecord* query_opt = component::dns::message::FindOpt(msg);
  std::optional<bool> dnssec_ok;
  if (query_opt) dnssec_ok = component::dns::message::OptDnssecOk(*query_opt);
  auto answer = co_await handler_.serve(ctx, std::move(msg));
  if (!answer) co_return answer;
  if (dnssec_ok && component::dns::message::FindOpt(*answer) == nullptr)
    component::dns::message::SetEdns0(*answer, 1232, *dnssec_ok);
  co_return answer;
}

std::optional<QuickReply> Service::TryServe(const Message& msg,
                                            const boost::asio::any_io_executor& ex) {
  if (msg.question.empty() || !handler_.quick) return std::nullopt;
  auto answer = handler_.quick(msg, ex);
  if (!answer) return std::nullopt;
  QuickReply reply{std::move(*answer), std::nullopt};
  if (const auto* opt = component::dns::message::FindOpt(msg)) {
    const bool dnssec_ok = component::dns::message::OptDnssecOk(*opt);
    if (auto* whole = std::get_if<Message>(&reply.answer)) {
      if (component::dns::message::FindOpt(*whole) == nullptr)
        component::dns::message::SetEdns0(*whole, 1232, dnssec_ok);
    } else {
      reply.opt_dnssec_ok = dnssec_ok;  // a cached answer keeps no OPT record
    }
  }
  return reply;
}

Message QuickReply::ToMessage(const Message& query) const {
  if (const auto* whole = std::get_if<Message>(&answer)) return *whole;
  Message msg = std::get<CacheHit>(answer).ToMessage();
  SetReply(msg, query);
  msg.header.authoritative = true;
  if (opt_dnssec_ok) component::dns::message::SetEdns0(msg, 1232, *opt_dnssec_ok);
  return msg;
}

}  // namespace tarsel::dns
