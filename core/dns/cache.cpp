#include "dns/cache.h"

#include <algorithm>

#include "common/arc/arc.h"
#include "common/lru/lru_cache.h"
#include "common/strfmt/sprintf.h"
#include "dns/debug_log.h"
#include "log/log.h"

namespace tarsel::dns {

namespace {

using MsgPtr = std::shared_ptr<const Message>;

class LruDnsCache : public dnsCache {
 public:
  explicit LruDnsCache(int size)
      : cache_({common::lru::WithSize(size), common::lru::WithStale(true)}) {}
  void Clear() override { cache_.Clear(); }
  Entry GetWithExpire(const std::string& key) override {
    auto e = cache_.GetWithExpire(key);
    return {e.value, e.expires, e.found};
  }
  void SetWithExpire(const std::string& key, MsgPtr msg, Clock::time_point expires) override {
    cache_.SetWithExpire(key, std::move(msg), expires);
  }

 private:
  common::lru::LruCache<std::string, MsgPtr> cache_;
};

class ArcDnsCache : public dnsCache {
 public:
  explicit ArcDnsCache(int size) : cache_({common::arc::WithSize(size)}) {}
  void Clear() override { cache_.Clear(); }
  Entry GetWithExpire(const std::string& key) override {
    auto e = cache_.GetWithExpire(key);
    return {e.value, e.expires, e.found};
  }
  void SetWithExpire(const std::string& key, MsgPtr msg, Clock::time_point expires) override {
    cache_.SetWithExpire(key, std::move(msg), expires);
  }

 private:
  common::arc::ARC<std::string, MsgPtr> cache_;
};

// The question's text form (";name\tclass\ttype"), built in one piece: it is made for every
// cached answer served.
std::string CacheKey(const std::string& name, uint16_t qtype, uint16_t qclass) {
  const std::string klass = message::ClassToString(qclass);
  const std::string type = message::TypeToString(qtype);
  std::string key;
  key.reserve(name.size() + klass.size() + type.size() + 3);
  key += ';';
  key += name;
  key += '\t';
  key += klass;
  key += '\t';
  key += type;
  return key;
}

void RemoveOpt(std::vector<ResourceRecord>& records) {
  std::erase_if(records, [](const ResourceRecord& rr) { return rr.rrtype == message::type::kOPT; });
}

}  // namespace

std::unique_ptr<dnsCache> newCache(const Config& cfg) {
  int size = cfg.CacheMaxSize == 0 ? 4096 : cfg.CacheMaxSize;
  if (cfg.CacheAlgorithm == "arc") return std::make_unique<ArcDnsCache>(size);
  return std::make_unique<LruDnsCache>(size);
}

CachedMsg getMsgFromCache(dnsCache& cache, const std::string& name, uint16_t qtype,
                          uint16_t qclass) {
  auto e = cache.GetWithExpire(CacheKey(name, qtype, qclass));
  if (!e.found || !e.msg) return {};
  return {*e.msg, e.expires, true};
}

void putMsgToCache(dnsCache& cache, const std::string& name, uint16_t qtype, uint16_t qclass,
                   const Message& msg, const NowFunc& now) {
  if (qtype == message::type::kTXT && name.starts_with("_acme-challenge.")) {
    if (DebugLogged())
      log::Debugln("[DNS] dns cache ignored because of acme challenge for: %s", name);
    return;
  }
  auto copy = std::make_shared<Message>(msg);
  RemoveOpt(copy->extra);
  uint32_t ttl = 0;
  if (copy->header.rcode == message::rcode::kServerFailure) {
    ttl = 5;
  } else {
    std::vector<ResourceRecord> all = copy->answer;
    all.insert(all.end(), copy->ns.begin(), copy->ns.end());
    all.insert(all.end(), copy->extra.begin(), copy->extra.end());
    ttl = minimalTTL(all);
  }
  if (ttl == 0) return;
  cache.SetWithExpire(CacheKey(name, qtype, qclass), std::move(copy),
                      now() + std::chrono::seconds(ttl));
}

uint32_t minimalTTL(const std::vector<ResourceRecord>& records) {
  if (records.empty()) return 0;
  uint32_t m = records.front().ttl;
  for (const auto& rr : records)
    m = std::min(m, rr.ttl);
  return m;
}

void updateTTL(std::vector<ResourceRecord>& records, uint32_t ttl) {
  if (records.empty()) return;
  uint32_t delta = minimalTTL(records) - ttl;
  for (auto& rr : records) {
    uint32_t v = rr.ttl - delta;
    if (v == 0) v = 1;
    if (v <= rr.ttl) rr.ttl = v;
  }
}

void setMsgTTL(Message& msg, uint32_t ttl) {
  for (auto* section : {&msg.answer, &msg.ns, &msg.extra}) {
    for (auto& rr : *section) {
      if (rr.rrtype != message::type::kOPT) rr.ttl = ttl;
    }
  }
}

void updateMsgTTL(Message& msg, uint32_t ttl) {
  updateTTL(msg.answer, ttl);
  updateTTL(msg.ns, ttl);
  updateTTL(msg.extra, ttl);
}

bool isIPRequest(const message::Question& q) {
  return q.qclass == message::rrclass::kINET &&
         (q.qtype == message::type::kA || q.qtype == message::type::kAAAA ||
          q.qtype == message::type::kCNAME);
}

void SetReply(Message& answer, const Message& query) {
  answer.header.id = query.header.id;
  answer.header.response = true;
  answer.header.opcode = query.header.opcode;
  if (query.header.opcode == message::opcode::kQuery) {
    answer.header.recursion_desired = query.header.recursion_desired;
    answer.header.checking_disabled = query.header.checking_disabled;
  }
  answer.question.clear();
  if (!query.question.empty()) answer.question.push_back(query.question.front());
}

Message handleMsgWithEmptyAnswer(const Message& query) {
  Message msg;
  SetReply(msg, query);
  msg.header.rcode = message::rcode::kSuccess;
  msg.header.authoritative = true;
  msg.header.recursion_available = true;
  return msg;
}

std::vector<boost::asio::ip::address> msgToIP(const Message& msg) {
  std::vector<boost::asio::ip::address> ips;
  for (const auto& rr : msg.answer) {
    if (const auto* a = std::get_if<message::A>(&rr.data)) {
      ips.emplace_back(a->addr);
    } else if (const auto* aaaa = std::get_if<message::AAAA>(&rr.data)) {
      if (aaaa->addr.is_v4_mapped())
        ips.emplace_back(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, aaaa->addr));
      else
        ips.emplace_back(aaaa->addr);
    }
  }
  return ips;
}

std::string msgToHTTPSRRInfo(const Message& msg) {
  std::string alpn;
  bool v4 = false, v6 = false;
  for (const auto& rr : msg.answer) {
    if (rr.rrtype != message::type::kHTTPS) continue;
    const auto* svcb = std::get_if<message::SVCB>(&rr.data);
    if (svcb == nullptr) continue;
    for (const auto& p : svcb->params) {
      if (p.key == message::svc_key::kAlpn && alpn.empty()) {
        if (auto list = message::SvcAlpn(p); list && !list->empty()) {
          for (const auto& proto : *list)
            alpn += (alpn.empty() ? "" : ",") + proto;
        }
      } else if (p.key == message::svc_key::kIpv4Hint) {
        if (auto h = message::SvcIpv4Hint(p); h && !h->empty()) v4 = true;
      } else if (p.key == message::svc_key::kIpv6Hint) {
        if (auto h = message::SvcIpv6Hint(p); h && !h->empty()) v6 = true;
      }
      // The public name of the ECH configuration needs the ECH configuration list parser of
      // the TLS layer, which is not available yet; it is left out of the text.
    }
  }
  std::vector<std::string> parts;
  if (!alpn.empty()) parts.push_back("alpn:" + alpn);
  if (v4) parts.push_back("ipv4hint");
  if (v6) parts.push_back("ipv6hint");
  std::string out;
  for (const auto& p : parts)
    out += (out.empty() ? "" : ";") + p;
  return out;
}

std::string msgToLogString(const Message& msg) {
  if (msg.question.empty()) return Sprintf("%s %s", "[]", "");
  uint16_t qtype = msg.question.front().qtype;
  std::string mnemonic = message::TypeToString(qtype);
  if (qtype == message::type::kHTTPS) return Sprintf("[%s] %s", msgToHTTPSRRInfo(msg), mnemonic);
  std::string list = "[";
  bool first = true;
  for (const auto& ip : msgToIP(msg)) {
    list += (first ? "" : " ") + ip.to_string();
    first = false;
  }
  list += "]";
  return Sprintf("%s %s", list, mnemonic);
}

}  // namespace tarsel::dns
