#include "dns/handler.h"

#include "common/strfmt/sprintf.h"
#include "dns/cache.h"
#include "dns/debug_log.h"
#include "dns/message/edns.h"
#include "log/log.h"

namespace tarsel::dns {

namespace {

const Error ErrNoQuestion = Error::New("at least one question is required");
constexpr uint32_t kHostsTTL = 10;

std::string Domain(const message::Question& q) {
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

ResourceRecord Record(const std::string& name, uint32_t ttl, message::Rdata data) {
  return message::MakeRecord(name, ttl, std::move(data));
}

}  // namespace

handler compose(const std::vector<middleware>& middlewares, handler inner) {
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it)
    inner = (*it)(inner);
  return inner;
}

handler withResolver(std::shared_ptr<component::resolver::Resolver> resolver, bool ipv6) {
  return [resolver, ipv6](std::shared_ptr<context::DNSContext> ctx,
                          Message query) -> awaitable<Result<Message>> {
    ctx->SetType("raw");
    if (!ipv6 && query.question.front().qtype == message::type::kAAAA)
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
}

middleware withMapping(std::shared_ptr<Mapping> mapping) {
  return [mapping](handler next) -> handler {
    return [mapping, next](std::shared_ptr<context::DNSContext> ctx,
                           Message query) -> awaitable<Result<Message>> {
      const auto q = query.question.front();
      if (!isIPRequest(q)) co_return co_await next(ctx, std::move(query));
      auto answer = co_await next(ctx, std::move(query));
      if (!answer) co_return answer;
      std::string domain = Domain(q);
      for (const auto& rr : answer->answer) {
        boost::asio::ip::address ip;
        if (const auto* a = std::get_if<message::A>(&rr.data))
          ip = a->addr;
        else if (const auto* aaaa = std::get_if<message::AAAA>(&rr.data))
          ip = aaaa->addr;
        else
          continue;
        ip = Unmap(ip);
        if (IsGlobalUnicast(ip)) mapping->Set(ip, domain);
      }
      co_return answer;
    };
  };
}

middleware withFakeIP(std::shared_ptr<const component::fakeip::Skipper> skipper,
                      std::shared_ptr<component::fakeip::Pool> pool4,
                      std::shared_ptr<component::fakeip::Pool> pool6, uint32_t ttl) {
  return [=](handler next) -> handler {
    return
        [=](std::shared_ptr<context::DNSContext> ctx, Message query) -> awaitable<Result<Message>> {
          const auto q = query.question.front();
          std::string host = Domain(q);
          if (skipper && skipper->ShouldSkipped(host))
            co_return co_await next(ctx, std::move(query));
          ResourceRecord rr;
          switch (q.qtype) {
            case message::type::kA:
              if (!pool4) co_return handleMsgWithEmptyAnswer(query);
              rr = Record(q.name, ttl, message::A{pool4->Lookup(host).to_v4()});
              break;
            case message::type::kAAAA:
              if (!pool6) co_return handleMsgWithEmptyAnswer(query);
              rr = Record(q.name, ttl, message::AAAA{pool6->Lookup(host).to_v6()});
              break;
            case message::type::kSVCB:
            case message::type::kHTTPS:
              co_return handleMsgWithEmptyAnswer(query);
            default:
              co_return co_await next(ctx, std::move(query));
          }
          Message answer = query;
          answer.answer = {std::move(rr)};
          ctx->SetType("fakeip");
          setMsgTTL(answer, ttl);
          SetReply(answer, query);
          answer.header.rcode = message::rcode::kSuccess;
          answer.header.authoritative = true;
          answer.header.recursion_available = true;
          co_return answer;
        };
  };
}

middleware withHosts(std::shared_ptr<Mapping> mapping) {
  return [mapping](handler next) -> handler {
    return [mapping, next](std::shared_ptr<context::DNSContext> ctx,
                           Message query) -> awaitable<Result<Message>> {
      const auto q = query.question.front();
      if (!isIPRequest(q)) co_return co_await next(ctx, std::move(query));
      auto hosts = component::resolver::DefaultHosts.load();
      std::string domain = Domain(q);
      bool want_ips = q.qtype == message::type::kA || q.qtype == message::type::kAAAA;
      auto value = hosts->Search(domain, !want_ips);
      if (!value && want_ips) {
        // An alias whose target has no address of its own: ask for the target instead.
        if (auto alias = hosts->Search(domain, true); alias && alias->IsDomain) {
          Message copy = query;
          copy.question.front().name = alias->Domain + ".";
          auto answer = co_await next(ctx, std::move(copy));
          if (!answer) co_return answer;
          answer->header.id = query.header.id;
          answer->question = query.question;
          answer->answer.insert(answer->answer.begin(),
                                Record(q.name, kHostsTTL, message::CNAME{alias->Domain + "."}));
          co_return answer;
        }
      }
      if (!value) co_return co_await next(ctx, std::move(query));

      Message answer = query;
      if (q.qtype == message::type::kCNAME) {
        answer.answer.insert(answer.answer.begin(),
                             Record(q.name, kHostsTTL, message::CNAME{value->Domain + "."}));
      } else {
        for (const auto& ip : value->IPs) {
          if (q.qtype == message::type::kA && ip.is_v4()) {
            answer.answer.push_back(Record(q.name, kHostsTTL, message::A{ip.to_v4()}));
          } else if (q.qtype == message::type::kAAAA && ip.is_v6()) {
            answer.answer.push_back(Record(q.name, kHostsTTL, message::AAAA{ip.to_v6()}));
          } else {
            continue;
          }
          if (mapping) mapping->Set(ip, domain);
        }
      }
      ctx->SetType("host");
      SetReply(answer, query);
      answer.header.rcode = message::rcode::kSuccess;
      answer.header.authoritative = true;
      answer.header.recursion_available = true;
      co_return answer;
    };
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
  const message::ResourceRecord* query_opt = message::FindOpt(msg);
  std::optional<bool> dnssec_ok;
  if (query_opt) dnssec_ok = message::OptDnssecOk(*query_opt);
  auto answer = co_await handler_(ctx, std::move(msg));
  if (!answer) co_return answer;
  if (dnssec_ok && message::FindOpt(*answer) == nullptr)
    message::SetEdns0(*answer, 1232, *dnssec_ok);
  co_return answer;
}

}  // namespace tarsel::dns
