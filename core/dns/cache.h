#pragma once
// The answer cache (entries keep their expiry time and outlive it, so that a stale answer can
// be served while a fresh one is fetched) and the small message helpers around it.
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dns/config/nameserver.h"
#include "dns/message/message.h"

namespace tarsel::dns {

using message::Message;
using message::ResourceRecord;
using Clock = std::chrono::system_clock;
// The clock of the cache arithmetic; tests replace it.
using NowFunc = std::function<Clock::time_point()>;

class dnsCache {
 public:
  virtual ~dnsCache() = default;
  virtual void Clear() = 0;
  struct Entry {
    std::shared_ptr<const Message> msg;
    Clock::time_point expires;
    bool found = false;
  };
  virtual Entry GetWithExpire(const std::string& key) = 0;
  virtual void SetWithExpire(const std::string& key, std::shared_ptr<const Message> msg,
                             Clock::time_point expires) = 0;
};

// LRU with stale returns, or ARC when the algorithm is exactly "arc"; 4096 entries for size 0.
std::unique_ptr<dnsCache> newCache(const Config& cfg);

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
bool isIPRequest(const message::Question& q);
// An empty NOERROR reply to the query.
Message handleMsgWithEmptyAnswer(const Message& query);
// Makes `answer` a reply to `query` (id, response flag, opcode, RD/CD, first question).
void SetReply(Message& answer, const Message& query);
std::vector<boost::asio::ip::address> msgToIP(const Message& msg);
std::string msgToHTTPSRRInfo(const Message& msg);
std::string msgToLogString(const Message& msg);

}  // namespace tarsel::dns
