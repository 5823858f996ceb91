#pragma once
// The answer cache (entries keep their expiry time and outlive it, so that a stale answer can
// be served while a fresh one is fetched) and the small message helpers around it.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/dns/message/message.h"
#include "dns/config/nameserver.h"

namespace tarsel::dns {

using component::dns::message::Message;
using component::dns::message::ResourceRecord;
using Clock = std::chrono::system_clock;
// The clock of the cache arithmetic; tests replace it.
using NowFunc = std::function<Clock::time_point()>;

// An answer as the cache keeps it: the message without its OPT record and, beside it, the
// same message packed as the reply to the cached question (id 0, authoritative), with where
// its TTL fields are. A hit is answered by copying those bytes and patching the id, a few
// flags and the TTLs instead of copying and packing the message.
struct StoredAnswer {
  Message msg;
  std::vector<uint8_t> wire;  // empty when the message has no such form
  struct TtlField {
    uint32_t offset;       // of the field in `wire`
    uint32_t ttl;          // as stored
    uint32_t section_min;  // smallest TTL of the record's section
  };
  std::vector<TtlField> ttls;
};

class dnsCache {
 public:
  virtual ~dnsCache() = default;
  virtual void Clear() = 0;
  struct Entry {
    std::shared_ptr<const StoredAnswer> answer;
    Clock::time_point expires;
    bool found = false;
  };
  virtual Entry GetWithExpire(const std::string& key) = 0;
  virtual void SetWithExpire(const std::string& key, std::shared_ptr<const StoredAnswer> answer,
                             Clock::time_point expires) = 0;
};

// LRU with stale returns, or ARC when the algorithm is exactly "arc"; 4096 entries for size 0.
std::unique_ptr<dnsCache> newCache(const Config& cfg);

// A cached answer found for a question. Its records carry the seconds left, counted down per
// section from the smallest TTL, or 1 once it has expired (it is then served stale while a
// fresh one is fetched).
struct CacheHit {
  std::shared_ptr<const StoredAnswer> stored;
  Clock::time_point expires;
  bool expired = false;
  uint32_t left = 0;  // seconds until it expires

  // The cached message with those TTLs.
  Message ToMessage() const;
  // Appends the wire form of ToMessage() made a reply to `query` (SetReply) with the
  // authoritative flag and, when `opt_dnssec_ok` is set, an OPT record for 1232 bytes with
  // that DO bit. False (and nothing appended) when the answer has no stored wire form.
  bool AppendReply(const Message& query, std::optional<bool> opt_dnssec_ok,
                   std::vector<uint8_t>& out) const;
};
std::optional<CacheHit> lookupCache(dnsCache& cache, const component::dns::message::Question& q,
                                    Clock::time_point now);

struct CachedMsg {
  Message msg;
  Clock::time_point expires;
  bool found = false;
};
CachedMsg getMsgFromCache(dnsCache& cache, const std::string& name, uint16_t qtype,
                          uint16_t qclass);
void putMsgToCache(dnsCache& cache, const std::string& name, uint16_t qtype, uint16_t qclass,
                   const Message& msg, const NowFunc& now);

uint32_t minimalTTL(const std::vector<ResourceRecord>& records);
void updateTTL(std::vector<ResourceRecord>& records, uint32_t ttl);
void setMsgTTL(Message& msg, uint32_t ttl);
void updateMsgTTL(Message& msg, uint32_t ttl);
bool isIPRequest(const component::dns::message::Question& q);
// An empty NOERROR reply to the query.
Message handleMsgWithEmptyAnswer(const Message& query);
// Makes `answer` a reply to `query` (id, response flag, opcode, RD/CD, first question).
void SetReply(Message& answer, const Message& query);
std::vector<boost::asio::ip::address> msgToIP(const Message& msg);
std::string msgToHTTPSRRInfo(const Message& msg);
std::string msgToLogString(const Message& msg);

}  // namespace tarsel::dns
