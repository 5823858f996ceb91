#include "component/sniffer/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "common/net/buffered_reader.h"
#include "component/sniffer/http_sniffer.h"
#include "component/sniffer/quic_sniffer.h"
#include "component/sniffer/tls_sniffer.h"
#include "log/log.h"

namespace tarsel::component::sniffer {

using constant::Metadata;
using constant::sniffer::Type;
using Clock = common::net::conn::Clock;

namespace {

constexpr int64_t kCacheSize = 128;
constexpr int64_t kCacheAgeSeconds = 600;
constexpr uint8_t kMaxFailures = 5;  // skip once the count is above this
constexpr size_t kMaxSniffBytes = 65536;
constexpr auto kSniffWait = std::chrono::seconds(1);

SniffFailureKey KeyOf(const Metadata& m) {
  boost::asio::ip::address ip;
  if (m.DstIP) ip = constant::Unmap(*m.DstIP);
  return {ip, m.DstPort};
}

bool Serves(const constant::sniffer::Sniffer& s, constant::NetWork network, uint16_t port) {
  auto n = s.SupportNetwork();
  return (n == network || n == constant::ALLNet) && s.SupportPort(port);
}

}  // namespace

std::string SniffFailureKey::String() const {
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

size_t SniffFailureKeyHash::operator()(const SniffFailureKey& k) const {
  return std::hash<std::string>{}(k.ip.to_string()) * 31 + k.port;
}

Result<SnifferPtr> NewSniffer(Type type, bool /*override_dest*/,
                              common::utils::IntRanges<uint16_t> ports) {
  auto base_with = [&](uint16_t default_port, constant::NetWork network) {
    if (ports.empty()) {
      ports = common::utils::IntRanges<uint16_t>(
          {common::utils::NewRange<uint16_t>(default_port, default_port)});
    }
    return std::make_shared<BaseSniffer>(ports, network);
  };
  if (type == constant::sniffer::TLS) {
    return SnifferPtr(std::make_shared<TLSSniffer>(base_with(443, constant::TCP)));
  }
  if (type == constant::sniffer::HTTP) {
    return SnifferPtr(std::make_shared<HTTPSniffer>(base_with(80, constant::TCP)));
  }
  if (type == constant::sniffer::QUIC) {
    return SnifferPtr(std::make_shared<QUICSniffer>(base_with(443, constant::UDP)));
  }
  return ErrUnsupportedSniffer;
}

std::pair<std::shared_ptr<Dispatcher>, Error> NewDispatcher(const Config& config) {
  auto d = std::make_shared<Dispatcher>();
  d->enable_ = config.Enable;
  d->forceDomain_ = config.ForceDomain;
  d->skipSrcAddress_ = config.SkipSrcAddress;
  d->skipDstAddress_ = config.SkipDstAddress;
  d->skipDomain_ = config.SkipDomain;
  d->forceDnsMapping_ = config.ForceDnsMapping;
  d->parsePureIp_ = config.ParsePureIp;
  d->skipList_ =
      std::make_unique<common::lru::LruCache<SniffFailureKey, uint8_t, SniffFailureKeyHash>>(
          std::initializer_list<common::lru::Option>{common::lru::WithSize(kCacheSize),
                                                     common::lru::WithAge(kCacheAgeSeconds)});
  for (Type type : constant::sniffer::List) {
    auto it = config.Sniffers.find(type);
    if (it == config.Sniffers.end()) continue;
    auto sniffer = NewSniffer(type, it->second.OverrideDest, it->second.Ports);
    if (!sniffer) {
      log::Errorln("Sniffer name[%s] is error", type.String());
      return {std::make_shared<Dispatcher>(), sniffer.error()};
    }
    d->sniffers_.push_back({*sniffer, it->second});
  }
  if (config.Sniffers.size() > d->sniffers_.size()) {
    for (const auto& [type, _] : config.Sniffers) {
      if (std::find(constant::sniffer::List.begin(), constant::sniffer::List.end(), type) ==
          constant::sniffer::List.end()) {
        log::Errorln("Sniffer name[%s] is error", type.String());
        break;
      }
    }
    return {std::make_shared<Dispatcher>(), ErrUnsupportedSniffer};
  }
  return {d, Error()};
}

bool Dispatcher::forceSniff(const Metadata& metadata) const {
  return std::any_of(forceDomain_.begin(), forceDomain_.end(),
                     [&](const auto& m) { return m->MatchDomain(metadata.Host); });
}

bool Dispatcher::shouldOverride(const Metadata& metadata) const {
  auto matches_ip = [](const IpMatchers& list, const constant::IP& ip) {
    return ip &&
           std::any_of(list.begin(), list.end(), [&](const auto& m) { return m->MatchIp(*ip); });
  };
  if (matches_ip(skipDstAddress_, metadata.DstIP)) return false;
  if (matches_ip(skipSrcAddress_, metadata.SrcIP)) return false;
  if (metadata.Host.empty() && parsePureIp_) return true;
  if (metadata.DNSMode == constant::DNSMapping && forceDnsMapping_) return true;
  return forceSniff(metadata);
}

bool Dispatcher::domainCanReplace(const std::string& host) const {
  if (host == "." || !IsValidDomain(host)) return false;
  return std::none_of(skipDomain_.begin(), skipDomain_.end(),
                      [&](const auto& m) { return m->MatchDomain(host); });
}

void replaceDomain(Metadata& metadata, const std::string& host, bool override_dest) {
  metadata.SniffHost = host;
  if (override_dest) {
    log::Debugln("[Sniffer] Sniff %s [%s]-->[%s] success, replace domain [%s]-->[%s]",
                 metadata.NetWork.String(), metadata.SourceDetail(), metadata.RemoteAddress(),
                 metadata.Host, host);
    metadata.Host = host;
    metadata.DstIP.reset();
  }
  metadata.DNSMode = constant::DNSNormal;
}

void Dispatcher::cacheSniffFailed(const Metadata& metadata) {
  skipList_->Compute(KeyOf(metadata), [](const uint8_t& count, bool) {
    return std::pair<uint8_t, bool>(count <= kMaxFailures ? count + 1 : count, false);
  });
}

common::net::conn::Task<bool> Dispatcher::TCPSniff(std::shared_ptr<common::net::BufferedConn> conn,
                                                   Metadata& metadata) {
  if (!shouldOverride(metadata)) co_return false;
  const bool any = std::any_of(sniffers_.begin(), sniffers_.end(), [&](const auto& s) {
    return Serves(*s.sniffer, constant::TCP, metadata.DstPort);
  });
  if (!any) co_return false;

  const bool forced = forceSniff(metadata);
  const SniffFailureKey key = KeyOf(metadata);
  if (!forced) {
    auto [count, found] = skipList_->Get(key);
    if (found && count > kMaxFailures) {
      log::Debugln("[Sniffer] Skip sniffing[%s] due to multiple failures", key.String());
      co_return false;
    }
  }

  Sniffed sniffed = co_await sniffDomain(*conn, metadata);
  if (sniffed.err) {
    if (!forced) cacheSniffFailed(metadata);
    std::string dst = !metadata.Host.empty() ? metadata.Host
                      : metadata.DstIP       ? metadata.DstIP->to_string()
                                             : std::string("<nil>");
    log::Debugln("[Sniffer] All sniffing sniff failed with from [%s:%d] to [%s:%d]",
                 constant::IPText(metadata.SrcIP), metadata.SrcPort, dst, metadata.DstPort);
    co_return false;
  }
  if (!domainCanReplace(sniffed.host)) {
    log::Debugln("[Sniffer] Skip sni[%s]", sniffed.host);
    co_return false;
  }
  skipList_->Delete(key);
  replaceDomain(metadata, sniffed.host, sniffed.config.OverrideDest);
  co_return true;
}

common::net::conn::Task<Dispatcher::Sniffed> Dispatcher::sniffDomain(
    common::net::BufferedConn& conn, const Metadata& metadata) {
  struct Candidate {
    const configuredSniffer* entry;
    int64_t want;
  };
  std::vector<Candidate> candidates;
  for (const auto& s : sniffers_) {
    if (Serves(*s.sniffer, constant::TCP, metadata.DstPort)) candidates.push_back({&s, 1});
  }
  if (candidates.empty()) co_return Sniffed{{}, {}, ErrAllSnifferFailed};

  auto not_enough = [&](const Error& err) {
    log::Debugln("[Sniffer] [%s] the data length not enough, error: %v",
                 constant::IPText(metadata.DstIP), err);
  };

  conn.SetReadDeadline(Clock::now() + kSniffWait);
  common::net::PeekResult first = co_await conn.Peek(1);
  conn.SetReadDeadline(common::net::conn::kNoDeadline);
  if (first.err) {
    not_enough(first.err);
    co_return Sniffed{{}, {}, first.err};
  }

  const auto deadline = Clock::now() + kSniffWait;
  size_t need = conn.Buffered();
  for (;;) {
    if (candidates.empty()) co_return Sniffed{{}, {}, ErrAllSnifferFailed};
    if (need > kMaxSniffBytes && need > conn.Buffered()) {
      co_return Sniffed{{}, {}, common::net::kBufferFull};
    }
    conn.Grow(need);
    conn.SetReadDeadline(deadline);
    common::net::PeekResult peeked = co_await conn.Peek(need);
    conn.SetReadDeadline(common::net::conn::kNoDeadline);
    if (peeked.err) {
      not_enough(peeked.err);
      co_return Sniffed{{}, {}, peeked.err};
    }
    common::net::PeekResult all = co_await conn.Peek(conn.Buffered());
    const std::span<const uint8_t> data = all.bytes;
    const int64_t size = static_cast<int64_t>(data.size());

    std::vector<Candidate> kept;
    for (const Candidate& c : candidates) {
      if (size < c.want) {
        kept.push_back(c);
        continue;
      }
      SniffResult r = c.entry->sniffer->SniffData(data);
      if (!r.err) {
        if (r.host != "." && IsValidDomain(r.host)) {
          co_return Sniffed{std::move(r.host), c.entry->config, {}};
        }
        continue;
      }
      if (r.need > size) kept.push_back({c.entry, r.need});
    }
    candidates = std::move(kept);
    if (candidates.empty()) continue;
    need = static_cast<size_t>(
        std::min_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
          return a.want < b.want;
        })->want);
  }
}

constant::PacketSenderPtr Dispatcher::UDPSniff(const constant::PacketAdapterPtr& packet,
                                               constant::PacketSenderPtr sender) {
  constant::MetadataPtr metadata = packet->Metadata();
  if (!metadata || !shouldOverride(*metadata)) return sender;
  for (const auto& s : sniffers_) {
    if (!Serves(*s.sniffer, constant::UDP, metadata->DstPort)) continue;
    const bool override_dest = s.config.OverrideDest;
    if (auto* multi = dynamic_cast<const constant::sniffer::MultiPacketSniffer*>(s.sniffer.get())) {
      // The wrapper may outlive this dispatcher (a configuration apply replaces it), so the
      // replace operation holds copies of what it needs.
      auto skip = skipDomain_;
      return multi->WrapperSender(
          sender, [override_dest, skip = std::move(skip)](Metadata& m, const std::string& host) {
            bool ok = host != "." && IsValidDomain(host) &&
                      std::none_of(skip.begin(), skip.end(),
                                   [&](const auto& d) { return d->MatchDomain(host); });
            if (ok) {
              replaceDomain(m, host, override_dest);
            } else {
              log::Debugln("[Sniffer] Skip sni[%s]", host);
            }
          });
    }
    SniffResult r = s.sniffer->SniffData(packet->Data());
    if (r.err) continue;
    if (domainCanReplace(r.host)) {
      replaceDomain(*metadata, r.host, override_dest);
    } else {
      log::Debugln("[Sniffer] Skip sni[%s]", r.host);
    }
    return sender;
  }
  return sender;
}

}  // namespace tarsel::component::sniffer
