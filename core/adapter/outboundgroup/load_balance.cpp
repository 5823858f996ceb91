#include "adapter/outboundgroup/load_balance.h"

#include <libpsl.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "common/maphash/maphash.h"

namespace tarsel::adapter::outboundgroup {

const Error ErrUnsupportedStrategy = Error::New("unsupported strategy");

namespace {

// Choices hold within one process run only.
const common::maphash::Seed& HashSeed() {
  static const common::maphash::Seed seed = common::maphash::MakeSeed();
  return seed;
}

uint64_t MapHash(const std::string& key) {
  return common::maphash::Comparable(HashSeed(), key);
}

const psl_ctx_t* PublicSuffixList() {
  // The system's list when installed, else the library's built-in copy.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

uint64_t NowNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

int JumpHash(uint64_t key, int buckets) {
  int64_t b = 0;
  int64_t j = 0;
  while (j < buckets) {
    b = j;
    key = key * 2862933555777941757ULL + 1;
    j = static_cast<int64_t>(static_cast<double>(b + 1) * (static_cast<double>(int64_t{1} << 31) /
                                                           static_cast<double>((key >> 33) + 1)));
  }
  return static_cast<int>(b);
}

std::string DestinationKey(const constant::Metadata* m) {
  if (m == nullptr) return "";
  if (!m->Host.empty()) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(m->Host, ec);
    if (!ec) return m->Host;
    const psl_ctx_t* psl = PublicSuffixList();
    if (psl != nullptr) {
      if (const char* domain = psl_registrable_domain(psl, m->Host.c_str())) return domain;
    }
  }
  if (m->DstIP) return m->DstIP->to_string();
  return "";
}

Strategy LoadBalance::RoundRobin() {
  struct State {
    std::mutex mu;
    size_t idx = 0;
  };
  auto state = std::make_shared<State>();
  return [state, url = TestUrl()](const std::vector<ProxyPtr>& members, const constant::Metadata*,
                                  bool touch) {
    std::lock_guard lock(state->mu);
    const size_t n = members.size();
    ProxyPtr chosen = members.front();
    size_t steps = n;
    for (size_t i = 0; i < n; ++i) {
      const auto& m = members[(state->idx + i) % n];
      if (m->AliveForTestUrl(url)) {
        chosen = m;
        steps = i + 1;
        break;
      }
    }
    if (touch) state->idx = (state->idx + steps) % n;
    return chosen;
  };
}

Strategy LoadBalance::ConsistentHashing() {
  return
      [url = TestUrl()](const std::vector<ProxyPtr>& members, const constant::Metadata* m, bool) {
        uint64_t h = MapHash(DestinationKey(m));
        const int n = static_cast<int>(members.size());
        for (int i = 0; i < 5; ++i) {
          const auto& p = members[JumpHash(h, n)];
          ++h;
          if (p->AliveForTestUrl(url)) return p;
        }
        for (const auto& p : members) {
          if (p->AliveForTestUrl(url)) return p;
        }
        return members.front();
      };
}

Strategy LoadBalance::StickySessions() {
  using Cache = common::lru::LruCache<uint64_t, int>;
  auto cache = std::make_shared<Cache>(std::initializer_list<common::lru::Option>{
      common::lru::WithSize(1000), common::lru::WithAge(600)});
  return [cache, url = TestUrl()](const std::vector<ProxyPtr>& members, const constant::Metadata* m,
                                  bool) {
    const std::string src = m != nullptr && m->SrcIP ? m->SrcIP->to_string() : "invalid IP";
    const uint64_t h = MapHash(src + DestinationKey(m));
    const int n = static_cast<int>(members.size());
    auto [stored, found] = cache->Get(h);
    const int start = (!found || stored >= n) ? JumpHash(h + NowNanos(), n) : stored;
    int idx = start;
    for (int i = 0; i < 4; ++i) {
      if (members[idx]->AliveForTestUrl(url)) {
        if (!found || idx != start) cache->Set(h, idx);
        return members[idx];
      }
      idx = JumpHash(h + NowNanos(), n);
    }
    cache->Set(h, 0);
    return members.front();
  };
}

Result<std::shared_ptr<LoadBalance>> NewLoadBalance(std::string strategy, GroupBaseOption base,
                                                    bool disable_udp, std::string test_url,
                                                    std::string expected_status) {
  base.Type = constant::AdapterType::LoadBalance;
  base.DisableUDP = disable_udp;
  base.TestUrl = std::move(test_url);
  base.ExpectedStatus = std::move(expected_status);
  auto g = std::make_shared<LoadBalance>();
  // The strategies take the test URL from the settings.
  if (Error err = GroupBase::Init(*g, std::move(base))) return err;
  if (strategy == "round-robin") {
    g->strategy_ = g->RoundRobin();
  } else if (strategy == "consistent-hashing" || strategy.empty()) {
    g->strategy_ = g->ConsistentHashing();
  } else if (strategy == "sticky-sessions") {
    g->strategy_ = g->StickySessions();
  } else {
    return Errorf("%w: %s", ErrUnsupportedStrategy, strategy);
  }
  return g;
}

std::shared_ptr<constant::Proxy> LoadBalance::Unwrap(const constant::Metadata& metadata,
                                                     bool touch) {
  return strategy_(GetProxies(touch), &metadata, touch);
}

ProxyPtr LoadBalance::MemberInUse(bool touch) {
  return strategy_(GetProxies(touch), nullptr, touch);
}

constant::Task<Result<constant::ConnPtr>> LoadBalance::DialContext(context::ContextPtr ctx,
                                                                   constant::MetadataPtr metadata) {
  ProxyPtr member = Unwrap(*metadata, true);
  return DialCounted(std::move(member), std::move(ctx), std::move(metadata));
}

std::string LoadBalance::MarshalJSON() const {
  auto keys = const_cast<LoadBalance*>(this)->CommonJson();
  keys["expectedStatus"] = nlohmann::json(ExpectedStatusText()).dump();
  keys["testUrl"] = nlohmann::json(TestUrl()).dump();
  keys["type"] = nlohmann::json(constant::String(Type())).dump();
  return RenderJson(keys);
}

}  // namespace tarsel::adapter::outboundgroup
