#include "transport/mieru/client.h"

#include <sodium.h>

#include <charconv>

#include "common/net/conn/layer_conn.h"
#include "transport/mieru/datagram_carrier.h"
#include "transport/mieru/request.h"
#include "transport/mieru/session.h"

namespace tarsel::transport::mieru {

namespace {

// The reply of a no-wait open comes with the first bytes back: the first read takes it.
class LateReplyConn final : public conn::ForwardingConn {
 public:
  using ForwardingConn::ForwardingConn;
  Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (!replied_) {
      if (Error err = co_await ReadResponse(*inner_)) co_return conn::IoResult{0, err};
      replied_ = true;
    }
    co_return co_await inner_->Read(p);
  }
  // The default would read past the reply.
  Task<Error> ReadBuffer(common::buf::Buffer& b) override { return conn::Conn::ReadBuffer(b); }

 private:
  bool replied_ = false;
};

std::optional<std::pair<uint16_t, uint16_t>> ParseRange(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  unsigned begin = 0, end = 0;
  const char* s = text.data();
  if (std::from_chars(s, s + dash, begin).ec != std::errc() ||
      std::from_chars(s + dash + 1, s + text.size(), end).ec != std::errc() || begin == 0 ||
      end > 65535 || begin > end)
    return std::nullopt;
  return std::pair{static_cast<uint16_t>(begin), static_cast<uint16_t>(end)};
}

}  // namespace

size_t SessionsPerUnderlay(MultiplexingLevel level) {
  switch (level) {
    case MultiplexingLevel::kOff:
      return 1;
    case MultiplexingLevel::kMiddle:
      return 16;
    case MultiplexingLevel::kHigh:
      return 64;
    case MultiplexingLevel::kDefault:
    case MultiplexingLevel::kLow:
      break;
  }
  return 4;
}

Client::~Client() {
  Stop();
}

Error Client::Store(ClientConfig config) {
  std::lock_guard lock(mu_);
  if (running_) return Error::New("mieru client is running: its configuration cannot change");
  if (config.username.empty()) return Error::New("mieru client user name is empty");
  if (config.password.empty()) return Error::New("mieru client password is empty");
  if (config.ip_address.empty() == config.domain_name.empty())
    return Error::New("mieru client needs either the server's IP address or its domain name");
  const PortBinding& b = config.binding;
  if ((b.port != 0) == !b.port_range.empty())
    return Error::New("mieru client needs either a port or a port range");
  if (!b.port_range.empty() && !ParseRange(b.port_range))
    return Errorf("invalid mieru port range %q", b.port_range);
  if (config.traffic_pattern) {
    if (Error err = ValidateTrafficPattern(*config.traffic_pattern)) return err;
  }
  config_ = std::move(config);
  stored_ = true;
  return {};
}

ClientConfig Client::Load() const {
  std::lock_guard lock(mu_);
  return config_;
}

bool Client::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

Error Client::Start() {
  std::lock_guard lock(mu_);
  if (!stored_) return Error::New("mieru client has no configuration");
  if (config_.binding.protocol == TransportProtocol::kTcp && !config_.stream_dialer)
    return Error::New("mieru client has no stream dialer");
  if (config_.binding.protocol == TransportProtocol::kUdp &&
      (!config_.packet_dialer || !config_.resolver))
    return Error::New("mieru client has no packet dialer");
  running_ = true;
  return {};
}

Error Client::Stop() {
  std::vector<std::shared_ptr<Underlay>> underlays;
  {
    std::lock_guard lock(mu_);
    running_ = false;
    underlays.swap(underlays_);
  }
  for (auto& u : underlays)
    u->Close();
  return {};
}

Task<Result<std::shared_ptr<Underlay>>> Client::Reserve() {
  ClientConfig config;
  {
    std::lock_guard lock(mu_);
    if (!running_) co_return Error::New("mieru client is not running");
    const size_t limit =
        SessionsPerUnderlay(config_.multiplexing.value_or(MultiplexingLevel::kDefault));
    std::erase_if(underlays_, [](const auto& u) { return u->IsClosed(); });
    for (auto& u : underlays_) {
      if (u->Reserve(limit)) co_return u;
    }
    config = config_;
  }
  uint16_t port = config.binding.port;
  if (port == 0) {
    const auto [begin, end] = *ParseRange(config.binding.port_range);
    port = static_cast<uint16_t>(begin + randombytes_uniform(uint32_t{end} - begin + 1));
  }
  const bool datagrams = config.binding.protocol == TransportProtocol::kUdp;
  auto dial = DialCarrier(config, port);
  Result<conn::ConnPtr> carrier = co_await std::move(dial);
  if (!carrier) co_return carrier.error();
  SenderShape shape;
  if (config.traffic_pattern) shape.pattern = *config.traffic_pattern;
  shape.padding_bit = randombytes_uniform(2) != 0;
  const auto level = config.multiplexing.value_or(MultiplexingLevel::kDefault);
  auto underlay = std::make_shared<Underlay>(
      *carrier,
      ClientUnderlayOptions{.username = config.username,
                            .hashed_password = HashPassword(config.password, config.username),
                            .shape = shape,
                            .close_when_idle = level == MultiplexingLevel::kOff,
                            .datagrams = datagrams});
  underlay->Reserve(1);
  underlay->Start();
  std::lock_guard lock(mu_);
  if (!running_) {
    underlay->Close();
    co_return Error::New("mieru client is not running");
  }
  underlays_.push_back(underlay);
  co_return underlay;
}

Task<Result<conn::ConnPtr>> Client::DialCarrier(ClientConfig config, uint16_t port) {
  if (config.binding.protocol == TransportProtocol::kTcp) {
    const std::string host = config.ip_address.empty() ? config.domain_name : config.ip_address;
    auto dial = config.stream_dialer(host, port);
    Result<conn::ConnPtr> stream = co_await std::move(dial);
    co_return stream;
  }
  boost::asio::ip::address ip;
  if (!config.ip_address.empty()) {
    boost::system::error_code ec;
    ip = boost::asio::ip::make_address(config.ip_address, ec);
    if (ec) co_return Errorf("invalid mieru server address %q", config.ip_address);
  } else {
    auto resolve = config.resolver(config.domain_name);
    Result<boost::asio::ip::address> resolved = co_await std::move(resolve);
    if (!resolved) co_return resolved.error();
    ip = *resolved;
  }
  const conn::Addr server = conn::Addr::Udp(ip, port);
  auto dial = config.packet_dialer(server);
  Result<conn::PacketConnPtr> socket = co_await std::move(dial);
  if (!socket) co_return socket.error();
  co_return conn::ConnPtr(std::make_shared<DatagramCarrier>(*socket, server));
}

Task<Result<conn::ConnPtr>> Client::DialStream(NetAddrSpec destination) {
  Result<std::shared_ptr<Underlay>> underlay = co_await Reserve();
  if (!underlay) co_return underlay.error();
  const uint8_t command = destination.network == "udp" ? kCommandUdpAssociate : kCommandConnect;
  const HandshakeMode mode = Load().handshake_mode.value_or(HandshakeMode::kDefault);
  auto open = (*underlay)->OpenSession(mode, EncodeRequest(command, destination.address));
  Result<SessionPtr> session = co_await std::move(open);
  if (!session) co_return session.error();
  conn::ConnPtr stream = *session;
  if (mode == HandshakeMode::kNoWait)
    co_return conn::ConnPtr(std::make_shared<LateReplyConn>(stream));
  if (Error err = co_await ReadResponse(*stream)) {
    stream->Close();
    co_return err;
  }
  co_return stream;
}

}  // namespace tarsel::transport::mieru
