#include "transport/ssr/protocol/protocol.h"

#include <map>

#include "transport/ssr/protocol/protocols.h"

namespace tarsel::transport::ssr::protocol {

const Error kShortFirstFrame = Error::New("auth_chain first server frame too short");
const Error kRandomSectionTooLong = Error::New("ssr protocol random section past frame end");
const Error kShortDatagram = Error::New("auth_chain datagram shorter than its random part");

namespace {

class Origin final : public Protocol {
 public:
  Error Decode(std::vector<uint8_t>& out, std::vector<uint8_t>& in) override {
    out.insert(out.end(), in.begin(), in.end());
    in.clear();
    return {};
  }
  Result<std::span<uint8_t>> DecodePacket(std::span<uint8_t> b) override { return b; }
  Error Encode(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }
  Error EncodePacket(std::vector<uint8_t>& out, std::span<const uint8_t> b) override {
    return Encode(out, b);
  }
};

class OriginProxy final : public ProxyProtocol {
 public:
  std::unique_ptr<Protocol> ForStream(std::vector<uint8_t>) const override {
    return std::make_unique<Origin>();
  }
  std::unique_ptr<Protocol> ForPackets() const override { return std::make_unique<Origin>(); }
  bool FramesPackets() const override { return false; }
  bool PassesThrough() const override { return true; }
};

struct Entry {
  int overhead;
  ProxyProtocolPtr (*make)(const Base&);
};

const std::map<std::string, Entry, std::less<>>& Registry() {
  static const std::map<std::string, Entry, std::less<>> registry = {
      {"origin", {0, NewOrigin}},
      {"auth_sha1_v4", {7, NewAuthSHA1V4}},
      {"auth_aes128_md5", {9, NewAuthAES128MD5}},
      {"auth_aes128_sha1", {9, NewAuthAES128SHA1}},
      {"auth_chain_a", {4, NewAuthChainA}},
      {"auth_chain_b", {4, NewAuthChainB}},
  };
  return registry;
}

}  // namespace

ProxyProtocolPtr NewOrigin(const Base&) {
  return std::make_shared<OriginProxy>();
}

Result<ProxyProtocolPtr> PickProtocol(std::string_view name, Base base) {
  const auto& registry = Registry();
  auto it = registry.find(name);
  if (it == registry.end()) return Errorf("protocol %s not supported", name);
  base.Overhead += it->second.overhead;
  return it->second.make(base);
}

}  // namespace tarsel::transport::ssr::protocol
