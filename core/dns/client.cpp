#include "dns/client.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <variant>

#include "common/net/conn/errors.h"
#include "common/strfmt/sprintf.h"
#include "dns/debug_log.h"
#include "dns/message/edns.h"
#include "log/log.h"

namespace tarsel::dns {

const Error ErrCanceled = Error::New("context canceled");

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kExchangeTimeout = std::chrono::seconds(5);
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

const Error ErrIdMismatch = Error::New("dns: id mismatch");

Error FromCode(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) return ErrCanceled;
  return common::net::conn::FromErrorCode(ec);
}

std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

awaitable<Result<Message>> ReadUdpAnswer(udp::socket& socket, uint16_t id, size_t size) {
  std::vector<uint8_t> buf(size);
  for (;;) {
    auto [ec, n] = co_await socket.async_receive(asio::buffer(buf), kUseTuple);
    if (ec) co_return FromCode(ec);
    auto msg = message::Unpack(std::span<const uint8_t>(buf.data(), n));
    if (!msg) co_return msg.error();
    // Replies to other queries (late answers, spoofing attempts) are skipped.
    if (msg->header.id == id) co_return std::move(*msg);
  }
}

awaitable<Result<Message>> UdpExchange(udp::socket& socket, const std::vector<uint8_t>& wire,
                                       uint16_t id, size_t size) {
  auto [ec, n] = co_await socket.async_send(asio::buffer(wire), kUseTuple);
  if (ec) co_return FromCode(ec);
  co_return co_await ReadUdpAnswer(socket, id, size);
}

awaitable<Result<Message>> TcpExchange(tcp::socket& socket, const std::vector<uint8_t>& wire,
                                       uint16_t id) {
  std::vector<uint8_t> out;
  out.reserve(wire.size() + 2);
  out.push_back(static_cast<uint8_t>(wire.size() >> 8));
  out.push_back(static_cast<uint8_t>(wire.size()));
  out.insert(out.end(), wire.begin(), wire.end());
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(out), kUseTuple);
  if (wec) co_return FromCode(wec);
  std::array<uint8_t, 2> len{};
  auto [lec, ln] = co_await asio::async_read(socket, asio::buffer(len), kUseTuple);
  if (lec) co_return FromCode(lec);
  std::vector<uint8_t> buf((size_t{len[0]} << 8) | len[1]);
  auto [rec, rn] = co_await asio::async_read(socket, asio::buffer(buf), kUseTuple);
  if (rec) co_return FromCode(rec);
  auto msg = message::Unpack(buf);
  if (!msg) co_return msg.error();
  if (msg->header.id != id) co_return ErrIdMismatch;
  co_return std::move(*msg);
}

// Runs `op` with the exchange time-out; the caller's cancellation reaches `op` as well.
awaitable<Result<Message>> Bounded(awaitable<Result<Message>> op) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kExchangeTimeout);
  auto winner = co_await (std::move(op) || timer.async_wait(kUseTuple));
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return common::net::conn::kTimeout;
}

class DirectDialer : public DnsDialer {
 public:
  awaitable<Result<udp::socket>> DialUDP(std::string host, std::string port) override {
    auto ex = co_await asio::this_coro::executor;
    udp::resolver resolver(ex);
    auto [ec, eps] = co_await resolver.async_resolve(host, port, kUseTuple);
    if (ec) co_return FromCode(ec);
    udp::socket socket(ex);
    boost::system::error_code cec = asio::error::host_not_found;
    for (const auto& ep : eps) {
      socket.close();
      socket.open(ep.endpoint().protocol(), cec);
      if (!cec) socket.connect(ep.endpoint(), cec);
      if (!cec) break;
    }
    if (cec) co_return FromCode(cec);
    co_return std::move(socket);
  }
  awaitable<Result<tcp::socket>> DialTCP(std::string host, std::string port) override {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [ec, eps] = co_await resolver.async_resolve(host, port, kUseTuple);
    if (ec) co_return FromCode(ec);
    tcp::socket socket(ex);
    auto [cec, ep] = co_await asio::async_connect(socket, eps, kUseTuple);
    if (cec) co_return FromCode(cec);
    co_return std::move(socket);
  }
};

}  // namespace

std::shared_ptr<DnsDialer> DirectDnsDialer() {
  static auto dialer = std::make_shared<DirectDialer>();
  return dialer;
}

client::client(std::string host, std::string port, std::string schema,
               std::shared_ptr<DnsDialer> dialer)
    : port_(std::move(port)),
      host_(std::move(host)),
      dialer_(std::move(dialer)),
      schema_(std::move(schema)) {}

std::string client::Address() const {
  return schema_ + "://" + JoinHostPort(host_, port_);
}

awaitable<Result<Message>> client::ExchangeContext(const Message& msg) {
  auto wire = message::Pack(msg, true);
  if (!wire) co_return wire.error();
  uint16_t id = msg.header.id;
  if (schema_ == "tcp") {
    auto socket = co_await dialer_->DialTCP(host_, port_);
    if (!socket) co_return socket.error();
    co_return co_await Bounded(TcpExchange(*socket, *wire, id));
  }

  size_t size = 4096;
  if (const auto* opt = message::FindOpt(msg); opt && message::OptUdpSize(*opt) >= 512)
    size = message::OptUdpSize(*opt);
  auto socket = co_await dialer_->DialUDP(host_, port_);
  if (!socket) co_return socket.error();
  auto answer = co_await Bounded(UdpExchange(*socket, *wire, id, size));
  if (!answer || !answer->header.truncated) co_return answer;

  if (DebugLogged()) {
    log::Debugln("[DNS] Truncated reply from %s:%s for %s over UDP, retrying over TCP", host_,
                 port_, msg.question.empty() ? std::string() : msg.question.front().String());
  }
  auto stream = co_await dialer_->DialTCP(host_, port_);
  if (!stream) co_return stream.error();
  co_return co_await Bounded(TcpExchange(*stream, *wire, id));
}

std::shared_ptr<client> newClient(const std::string& addr, const std::string& net,
                                  std::shared_ptr<DnsDialer> dialer) {
  std::string host, port;
  if (auto colon = addr.rfind(':'); colon != std::string::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  std::string schema = net.starts_with("tcp") ? "tcp" : "udp";
  return std::make_shared<client>(host, port, schema, std::move(dialer));
}

awaitable<Result<Message>> rcodeClient::ExchangeContext(const Message& msg) {
  Message answer = msg;
  answer.header.response = true;
  answer.header.rcode = rcode_;
  co_return answer;
}

Result<std::shared_ptr<rcodeClient>> newRCodeClient(const std::string& name) {
  static const std::pair<const char*, uint16_t> kCodes[] = {
      {"success", message::rcode::kSuccess},
      {"format_error", message::rcode::kFormatError},
      {"server_failure", message::rcode::kServerFailure},
      {"name_error", message::rcode::kNameError},
      {"not_implemented", message::rcode::kNotImplemented},
      {"refused", message::rcode::kRefused},
  };
  for (const auto& [text, code] : kCodes) {
    if (name == text) return std::make_shared<rcodeClient>(code, "rcode://" + name);
  }
  return Errorf("unsupported RCode type: %s", name);
}

bool setEdns0Subnet(Message& msg, const Prefix& prefix, bool override) {
  message::ResourceRecord* opt = message::FindOpt(msg);
  if (opt == nullptr) {
    message::ResourceRecord rr;
    rr.name = ".";
    rr.rrtype = message::type::kOPT;
    rr.rrclass = 0;
    rr.data = message::OPT{};
    msg.extra.push_back(std::move(rr));
    opt = &msg.extra.back();
  }
  auto& options = std::get<message::OPT>(opt->data).options;
  message::EdnsOption* target = nullptr;
  for (auto& o : options) {
    if (o.code == message::kEdnsClientSubnet) {
      if (!override) return false;
      target = &o;
      break;
    }
  }
  message::ClientSubnet subnet;
  subnet.family = prefix.addr.is_v4() ? 1 : 2;
  subnet.source_prefix = prefix.bits;
  subnet.address = prefix.addr;
  if (target != nullptr) {
    if (auto old = message::DecodeClientSubnet(target->data))
      subnet.scope_prefix = old->scope_prefix;
    *target = message::MakeClientSubnetOption(subnet);
  } else {
    options.push_back(message::MakeClientSubnetOption(subnet));
  }
  return true;
}

}  // namespace tarsel::dns
