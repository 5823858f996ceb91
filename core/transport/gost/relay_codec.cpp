#include "transport/gost/relay_codec.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "transport/shadowsocks/crypto/read_full.h"

namespace tarsel::transport::gost {

namespace {

constexpr uint8_t kFeatureUserAuth = 0x01;
constexpr uint8_t kFeatureAddr = 0x02;
constexpr uint8_t kFeatureNetwork = 0x04;

void Put16(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Splits "host:port" and "[host]:port" as the address texts of the engine are written.
Result<std::pair<std::string, std::string>> SplitRelayHostPort(const std::string& text) {
  const auto fail = [&](const char* why) {
    return Errorf("invalid relay target address %q: %w", text, Errorf("address %s: %s", text, why));
  };
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 >= text.size() || text[close + 1] != ':') return fail("missing port in address");
    return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  if (text.find(':') != colon) return fail("too many colons in address");
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

std::vector<uint8_t> Feature(uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {type};
  Put16(f, data.size());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

}  // namespace

Result<std::vector<uint8_t>> EncodeRelayAddr(const std::string& destination) {
  auto split = SplitRelayHostPort(destination);
  if (!split) return split.error();
  const auto& [host, port_text] = *split;
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() ||
      port > 65535)
    return Errorf("invalid relay target port in %q", destination);
  std::vector<uint8_t> out;
  boost::system::error_code bad;
  auto ip = boost::asio::ip::make_address(host, bad);
  if (!bad && ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  if (!bad && ip.is_v4()) {
    out.push_back(0x01);
    const auto b = ip.to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else if (!bad) {
    out.push_back(0x04);
    const auto b = ip.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    if (host.size() >= 256) return Error::New("relay target host too long");
    out.push_back(0x03);
    out.push_back(static_cast<uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
  }
  Put16(out, port);
  return out;
}

Result<std::vector<std::vector<uint8_t>>> BuildRelayRequest(uint8_t command,
                                                            const std::string& destination,
                                                            uint16_t network,
                                                            const std::string& username,
                                                            const std::string& password) {
  if (username.size() > 255 || password.size() > 255)
    return Error::New("gost relay username or password too long");
  std::vector<std::vector<uint8_t>> features;
  if (!username.empty() || !password.empty()) {
    std::vector<uint8_t> auth = {static_cast<uint8_t>(username.size())};
    auth.insert(auth.end(), username.begin(), username.end());
    auth.push_back(static_cast<uint8_t>(password.size()));
    auth.insert(auth.end(), password.begin(), password.end());
    features.push_back(Feature(kFeatureUserAuth, auth));
  }
  if (!destination.empty()) {
    auto addr = EncodeRelayAddr(destination);
    if (!addr) return addr.error();
    if (addr->size() > 65535) return Error::New("gost relay feature payload too large");
    features.push_back(Feature(kFeatureAddr, *addr));
  }
  std::vector<uint8_t> net;
  Put16(net, network);
  features.push_back(Feature(kFeatureNetwork, net));
  size_t total = 0;
  for (const auto& f : features)
    total += f.size();
  if (total > 65535) return Error::New("gost relay feature list too large");
  std::vector<uint8_t> head = {kRelayVersion, command};
  Put16(head, total);
  features.insert(features.begin(), std::move(head));
  return features;
}

std::string RelayStatusText(uint8_t status) {
  static const char* const kTexts[] = {"success",
                                       "bad request",
                                       "unauthorized",
                                       "forbidden",
                                       "timeout",
                                       "service unavailable",
                                       "host unreachable",
                                       "network unreachable",
                                       "internal server error"};
  return status < std::size(kTexts) ? kTexts[status] : "unknown";
}

common::net::conn::Task<Error> ReadRelayConnectResponse(common::net::conn::Conn& c) {
  std::array<uint8_t, 4> head{};
  common::net::conn::IoResult r = co_await shadowsocks::crypto::ReadFull(c, head);
  if (r.err) co_return r.err;
  if (head[0] != kRelayVersion) co_return Errorf("gost relay bad version: %d", int{head[0]});
  if (head[1] != 0x00) {
    co_return Errorf("gost relay connect failed with status 0x%02x (%s)", int{head[1]},
                     RelayStatusText(head[1]));
  }
  const size_t features = size_t{head[2]} << 8 | head[3];
  if (features > 0) {
    std::vector<uint8_t> skipped(features);
    r = co_await shadowsocks::crypto::ReadFull(c, skipped);
    if (r.err) co_return r.err;
  }
  co_return Error{};
}

common::net::conn::Task<Error> WriteRelayRequest(common::net::conn::Conn& c, uint8_t command,
                                                 const std::string& destination, uint16_t network,
                                                 const std::string& username,
                                                 const std::string& password) {
  auto segments = BuildRelayRequest(command, destination, network, username, password);
  if (!segments) co_return segments.error();
  for (const auto& segment : *segments) {
    common::net::conn::IoResult w = co_await c.Write(segment);
    if (w.err) co_return w.err;
  }
  co_return Error{};
}

}  // namespace tarsel::transport::gost
