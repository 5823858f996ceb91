#include "dns/cache.h"

#include <algorithm>

#include "common/arc/arc.h"
#include "common/lru/lru_cache.h"
#include "common/strfmt/sprintf.h"
#include "component/dns/message/wire.h"
#include "dns/debug_log.h"
#include "log/log.h"

namespace tarsel::dns {

namespace {

using MsgPtr = std::shared_ptr<const StoredAnswer>;

// One of the library caches behind the interface the resolver uses.
template <class Cache>
class LibraryDnsCache : public dnsCache {
 public:
  // The cache's options (WithSize and the like).
  template <class... Options>
  explicit LibraryDnsCache(Options... options) : cache_({std::move(options)...}) {}
  void Clear() override { cache_.Clear(); }
  Entry GetWithExpire(const std::string& key) override {
    auto e = cache_.GetWithExpire(key);
    return {e.value, e.expires, e.found};
  }
  void SetWithExpire(const std::string& key, MsgPtr answer, Clock::time_point expires) override {
    cache_.SetWithExpire(key, std::move(answer), expires);
  }

 private:
  Cache cache_;
};

using LruDnsCache = LibraryDnsCache<common::lru::LruCache<std::string, MsgPtr>>;
using ArcDnsCache = LibraryDnsCache<common::arc::ARC<std::string, MsgPtr>>;

// The question as a key: its name as received (letter case counts) and its type and class
// as bytes. Built for every cached answer served, so it is one allocation and no text.
std::string CacheKey(const std::string& name, uint16_t qtype, uint16_t qclass) {
  std::string key;
  key.reserve(name.size() + 5);
  key += name;
  key += '\0';
  key += static_cast<char>(qtype >> 8);
  key += static_cast<char>(qtype);
  key += static_cast<char>(qclass >> 8);
  key += static_cast<char>(qclass);
  return key;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Packs `stored.msg` as the authoritative reply to the question and notes its TTL fields.
// Leaves the wire form empty when the message cannot take that form: an extended response
// code needs the OPT record that the cache does not keep.
void PackStored(StoredAnswer& stored, const component::dns::message::Question& question) {
  if (stored.msg.header.rcode > 0xf) return;
  Message reply;
  reply.header = stored.msg.header;
  reply.header.id = 0;
  reply.header.response = true;
  reply.header.authoritative = true;
  reply.question = {question};
  reply.answer = stored.msg.answer;
  reply.ns = stored.msg.ns;
  reply.extra = stored.msg.extra;
  auto packed = component::dns::message::Pack(reply, true);
  if (!packed) return;

  // Walk the records of the packed form to find their TTL fields.
  component::dns::message::WireReader r(*packed);
  if (!r.Bytes(12) || !r.Name() || !r.U16() || !r.U16()) return;
  std::vector<StoredAnswer::TtlField> ttls;
  for (const auto* section : {&reply.answer, &reply.ns, &reply.extra}) {
    const uint32_t section_min = minimalTTL(*section);
    for (const auto& rr : *section) {
      if (!r.Name() || !r.U16() || !r.U16()) return;
      ttls.push_back({static_cast<uint32_t>(r.position()), rr.ttl, section_min});
      auto ttl = r.U32();
      auto length = r.U16();
      if (!ttl || *ttl != rr.ttl || !length || !r.Bytes(*length)) return;
    }
  }
  if (r.position() != packed->size()) return;
  stored.wire = std::move(*packed);
  stored.ttls = std::move(ttls);
}

void RemoveOpt(std::vector<ResourceRecord>& records) {
  std::erase_if(records, [](const ResourceRecord& rr) {
    return rr.rrtype == component::dns::message::type::kOPT;
  });
}

}  // namespace

std::unique_ptr<dnsCache> newCache(const Config& cfg) {
  int size = cfg.CacheMaxSize == 0 ? 4096 : cfg.CacheMaxSize;
  if (cfg.CacheAlgorithm == "arc")
    return std::make_unique<ArcDnsCache>(common::arc::WithSize(size));
  return std::make_unique<LruDnsCache>(common::lru::WithSize(size), common::lru::WithStale(true));
}

Message CacheHit::ToMessage() const {
  Message msg = stored->msg;
  if (expired)
    setMsgTTL(msg, 1);
  else
    updateMsgTTL(msg, left);
  return msg;
}

bool CacheHit::AppendReply(const Message& query, std::optional<bool> opt_dnssec_ok,
                           std::vector<uint8_t>& out) const {
  const auto& wire = stored->wire;
  if (wire.empty()) return false;
  const size_t start = out.size();
  out.insert(out.end(), wire.begin(), wire.end());
  uint8_t* p = out.data() + start;
  // The header as SetReply leaves it.
  const auto& h = query.header;
  p[0] = static_cast<uint8_t>(h.id >> 8);
  p[1] = static_cast<uint8_t>(h.id);
  p[2] = static_cast<uint8_t>((p[2] & ~0x78) | (h.opcode & 0xf) << 3);
  if (h.opcode == component::dns::message::opcode::kQuery) {
    p[2] = static_cast<uint8_t>((p[2] & ~0x01) | (h.recursion_desired ? 0x01 : 0));
    p[3] = static_cast<uint8_t>((p[3] & ~0x10) | (h.checking_disabled ? 0x10 : 0));
  }
  // The TTLs as updateMsgTTL and setMsgTTL leave them.
  for (const auto& f : stored->ttls) {
    uint32_t ttl = 1;
    if (!expired) {
      const uint32_t delta = f.section_min - left;
      ttl = f.ttl - delta;
      if (ttl == 0) ttl = 1;
      ttl = std::min(ttl, f.ttl);
    }
    PutU32(p + f.offset, ttl);
  }
  if (opt_dnssec_ok) {
    // The record SetEdns0 adds: root name, OPT, 1232 bytes, no extended code, version 0.
    const uint8_t opt[] = {0,           0, 41, 1232 >> 8,
                           1232 & 0xff, 0, 0,  *opt_dnssec_ok ? uint8_t{0x80} : uint8_t{0},
                           0,           0, 0};
    out.insert(out.end(), std::begin(opt), std::end(opt));
    p = out.data() + start;
    const uint16_t additional = static_cast<uint16_t>((p[10] << 8 | p[11]) + 1);
    p[10] = static_cast<uint8_t>(additional >> 8);
    p[11] = static_cast<uint8_t>(additional);
  }
  return true;
}

std::optional<CacheHit> lookupCache(dnsCache& cache, const component::dns::message::Question& q,
                                    Clock::time_point now) {
  auto e = cache.GetWithExpire(CacheKey(q.name, q.qtype, q.qclass));
  if (!e.found || !e.answer) return std::nullopt;
  CacheHit hit{std::move(e.answer), e.expires};
  if (hit.expires <= now) {
    hit.expired = true;
  } else {
    hit.left = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(hit.expires - now).count());
  }
  return hit;
}

CachedMsg getMsgFromCache(dnsCache& cache, const std::string& name, uint16_t qtype,
                          uint16_t qclass) {
  auto e = cache.GetWithExpire(CacheKey(name, qtype, qclass));
  if (!e.found || !e.answer) return {};
  return {e.answer->msg, e.expires, true};
}

void putMsgToCache(dnsCache& cache, const std::string& name, uint16_t qtype, uint16_t qclass,
                   const Message& msg, const NowFunc& now) {
  if (qtype == component::dns::message::type::kTXT && name.starts_with("_acme-challenge.")) {
    if (DebugLogged())
      log::Debugln("[DNS] dns cache ignored because of acme challenge for: %s", name);
    return;
  }
  auto stored = std::make_shared<StoredAnswer>();
  stored->msg = msg;
  Message& copy = stored->msg;
  RemoveOpt(copy.extra);
  uint32_t ttl = 0;
  if (copy.header.rcode == component::dns::message::rcode::kServerFailure) {
    ttl = 5;
  } else {
    std::vector<ResourceRecord> all = copy.answer;
    all.insert(all.end(), copy.ns.begin(), copy.ns.end());
    all.insert(all.end(), copy.extra.begin(), copy.extra.end());
    ttl = minimalTTL(all);
  }
  if (ttl == 0) return;
  PackStored(*stored, component::dns::message::Question{name, qtype, qclass});
  cache.SetWithExpire(CacheKey(name, qtype, qclass), std::move(stored),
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
      if (rr.rrtype != component::dns::message::type::kOPT) rr.ttl = ttl;
    }
  }
}

void updateMsgTTL(Message& msg, uint32_t ttl) {
  updateTTL(msg.answer, ttl);
  updateTTL(msg.ns, ttl);
  updateTTL(msg.extra, ttl);
}

bool isIPRequest(const component::dns::message::Question& q) {
  return q.qclass == component::dns::message::rrclass::kINET &&
         (q.qtype == component::dns::message::type::kA ||
          q.qtype == component::dns::message::type::kAAAA ||
          q.qtype == component::dns::message::type::kCNAME);
}

void SetReply(Message& answer, const Message& query) {
  answer.header.id = query.header.id;
  answer.header.response = true;
  answer.header.opcode = query.header.opcode;
  if (query.header.opcode == component::dns::message::opcode::kQuery) {
    answer.header.recursion_desired = query.header.recursion_desired;
    answer.header.checking_disabled = query.header.checking_disabled;
  }
  answer.question.clear();
  if (!query.question.empty()) answer.question.push_back(query.question.front());
}

Message handleMsgWithEmptyAnswer(const Message& query) {
  Message msg;
  SetReply(msg, query);
  msg.header.rcode = component::dns::message::rcode::kSuccess;
  msg.header.authoritative = true;
  msg.header.recursion_available = true;
  return msg;
}

std::vector<boost::asio::ip::address> msgToIP(const Message& msg) {
  std::vector<boost::asio::ip::address> ips;
  for (const auto& rr : msg.answer) {
    if (const auto* a = std::get_if<component::dns::message::A>(&rr.data)) {
      ips.emplace_back(a->addr);
    } else if (const auto* aaaa = std::get_if<component::dns::message::AAAA>(&rr.data)) {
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
    if (rr.rrtype != component::dns::message::type::kHTTPS) continue;
    const auto* svcb = std::get_if<component::dns::message::SVCB>(&rr.data);
    if (svcb == nullptr) continue;
    for (const auto& p : svcb->params) {
      if (p.key == component::dns::message::svc_key::kAlpn && alpn.empty()) {
        if (auto list = component::dns::message::SvcAlpn(p); list && !list->empty()) {
          for (const auto& proto : *list)
            alpn += (alpn.empty() ? "" : ",") + proto;
        }
      } else if (p.key == component::dns::message::svc_key::kIpv4Hint) {
        if (auto h = component::dns::message::SvcIpv4Hint(p); h && !h->empty()) v4 = true;
      } else if (p.key == component::dns::message::svc_key::kIpv6Hint) {
        if (auto h = component::dns::message::SvcIpv6Hint(p); h && !h->empty()) v6 = true;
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
  std::string mnemonic = component::dns::message::TypeToString(qtype);
  if (qtype == component::dns::message::type::kHTTPS)
    return Sprintf("[%s] %s", msgToHTTPSRRInfo(msg), mnemonic);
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
