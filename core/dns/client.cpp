/*
 * Sends a DNS query to an upstream server over a datagram or stream connection and returns the
 * answer. client::ExchangeContext packs the message, dials, and waits for exchange, which runs as
 * a task of its own; that goes through ExchangeOver, which sets the deadline and picks UdpExchange
 * or TcpExchange. A truncated datagram answer leads to a second dial and a stream exchange with
 * the same bytes and id. Failures travel back as Result errors. Beside this path, rcodeClient
 * answers without a connection and setEdns0Subnet edits a message in place.
 */
#include "dns/client.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "common/net/conn/errors.h"
#include "common/strfmt/sprintf.h"
#include "component/dns/message/edns.h"
#include "context/cancel/context.h"
#include "dns/debug_log.h"
#include "dns/own_task.h"
#include "log/log.h"

namespace tarsel::dns {

const Error ErrCanceled = Error::New("context canceled");

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

// Starts anew for each dial and each exchange, so a query that is retried over TCP can take
// several times this long in all.
constexpr auto kExchangeTimeout = std::chrono::seconds(5);

const Error ErrIdMismatch = Error::New("dns: id mismatch");

// Fills `p` from the stream or fails.
conn::Task<Error> ReadFull(conn::Conn& c, std::span<uint8_t> p) {
  // A read may deliver fewer bytes than asked for, so the span shrinks by what arrived until
  // nothing is left to fill. An empty span succeeds without reading.
  while (!p.empty()) {
    auto reading = c.Read(p);
    conn::IoResult r = co_await std::move(reading);
    if (r.err) co_return r.err;
    p = p.subspan(r.n);
  }
  co_return Error{};
}

// One query over a datagram connection: every read is one datagram. Replies to other queries
// (late answers, spoofing attempts) are skipped until the deadline.
conn::Task<Result<Message>> UdpExchange(conn::Conn& c, const std::vector<uint8_t>& wire,
                                        uint16_t id, size_t size) {
  auto writing = c.Write(wire);
  conn::IoResult w = co_await std::move(writing);
  if (w.err) co_return w.err;
  std::vector<uint8_t> buf(size);
  // The loop does not count the replies it skips. What bounds it is the deadline that ExchangeOver
  // puts on the connection, which ends it as a read error.
  for (;;) {
    auto reading = c.Read(buf);
    conn::IoResult r = co_await std::move(reading);
    if (r.err) co_return r.err;
    auto msg = component::dns::message::Unpack(std::span<const uint8_t>(buf.data(), r.n));
    if (!msg) co_return msg.error();
    if (msg->header.id == id) co_return std::move(*msg);
  }
}

// One query over a stream, each message behind its two-byte length.
conn::Task<Result<Message>> TcpExchange(conn::Conn& c, const std::vector<uint8_t>& wire,
                                        uint16_t id) {
  std::vector<uint8_t> out;
  out.reserve(wire.size() + 2);
  // The length goes out high byte first: 300 bytes give 1 and 44. Prefix and message share one
  // buffer and so one write.
  out.push_back(static_cast<uint8_t>(wire.size() >> 8));
  out.push_back(static_cast<uint8_t>(wire.size()));
  out.insert(out.end(), wire.begin(), wire.end());
  auto writing = c.Write(out);
  conn::IoResult w = co_await std::move(writing);
  if (w.err) co_return w.err;
  std::array<uint8_t, 2> len{};
  auto reading_len = ReadFull(c, len);
  if (Error err = co_await std::move(reading_len)) co_return err;
  // The reverse of the prefix above: 1 and 44 give 256 + 44 = 300. A length of 0 leaves an empty
  // buffer, for which ReadFull returns at once.
  std::vector<uint8_t> buf((size_t{len[0]} << 8) | len[1]);
  auto reading = ReadFull(c, buf);
  if (Error err = co_await std::move(reading)) co_return err;
  auto msg = component::dns::message::Unpack(buf);
  if (!msg) co_return msg.error();
  // Another id ends the exchange here, whereas UdpExchange would go on reading.
  if (msg->header.id != id) co_return ErrIdMismatch;
  co_return std::move(*msg);
}

// One exchange over `c` under the exchange time-out, which bounds writing and reading alike.
conn::Task<Result<Message>> ExchangeOver(conn::Conn& c, bool udp, const std::vector<uint8_t>& wire,
                                         uint16_t id, size_t size) {
  (void)c.SetDeadline(conn::Clock::now() + kExchangeTimeout);
  if (udp) co_return co_await UdpExchange(c, wire, id, size);
  // `size` plays no part on this path, as the length prefix sizes the buffer.
  co_return co_await TcpExchange(c, wire, id);
}

}  // namespace

// The host must come without brackets, as SplitHostPort leaves it: "2001:db8::1" and "53" give
// "[2001:db8::1]:53", while a bracketed host would get a second pair.
std::string JoinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// Cuts at the last colon, so that the colons inside a bracketed IPv6 address stay in the host:
// "[2001:db8::1]:53" gives "2001:db8::1" and "53". An IPv6 address therefore needs its brackets
// and a port.
std::pair<std::string, std::string> SplitHostPort(const std::string& addr) {
  std::string host, port;
  if (auto colon = addr.rfind(':'); colon != std::string::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

conn::Task<Result<Message>> StreamExchange(conn::Conn& c, const std::vector<uint8_t>& wire,
                                           uint16_t id) {
  auto exchanging = ExchangeOver(c, false, wire, id, 0);
  co_return co_await std::move(exchanging);
}

client::client(std::string host, std::string port, std::string schema,
               std::shared_ptr<dnsDialer> dialer)
    : port_(std::move(port)),
      host_(std::move(host)),
      dialer_(std::move(dialer)),
      schema_(std::move(schema)) {}

std::string client::Address() const {
  return schema_ + "://" + JoinHostPort(host_, port_);
}

conn::Task<Result<conn::ConnPtr>> client::dial(std::string network) {
  auto ex = co_await asio::this_coro::executor;
  // A dial through a proxy is bounded like the exchange; a direct dial has its own limits.
  auto [ctx, cancel] = context::cancel::Context::WithDeadline(
      context::cancel::Context::Background(), ex, conn::Clock::now() + kExchangeTimeout);
  auto dialing = dialer_->DialContext(ctx, std::move(network), JoinHostPort(host_, port_));
  auto c = co_await std::move(dialing);
  // The context serves the dial alone and is cancelled once that has ended, with a connection or
  // an error. ExchangeOver later gives the connection a deadline of its own.
  cancel();
  co_return c;
}

// Takes the connection, the bytes and the message by value because it runs on a task that can
// outlast the caller's wait; references into the caller could dangle by then.
conn::Task<Result<Message>> client::exchange(conn::ConnPtr c, std::vector<uint8_t> wire,
                                             Message msg) {
  // Whatever is not "tcp" counts as datagram, the same split that ExchangeContext makes when it
  // dials.
  const bool udp = schema_ != "tcp";
  // The receive buffer follows the size the query advertises: an OPT record with 1232 gives 1232
  // bytes, while no OPT record or a size below 512 leaves 4096.
  size_t size = 4096;
  if (const auto* opt = component::dns::message::FindOpt(msg);
      opt && component::dns::message::OptUdpSize(*opt) >= 512)
    size = component::dns::message::OptUdpSize(*opt);
  auto first = ExchangeOver(*c, udp, wire, msg.header.id, size);
  auto answer = co_await std::move(first);
  // Only a truncated answer is retried; an error over UDP goes back to the caller as it is.
  if (!udp || !answer || !answer->header.truncated) co_return answer;

  if (DebugLogged()) {
    log::Debugln("[DNS] Truncated reply from %s:%s for %s over UDP, retrying over TCP", host_,
                 port_, msg.question.empty() ? std::string() : msg.question.front().String());
  }
  auto dialing = dial("tcp");
  auto stream = co_await std::move(dialing);
  // From here on the result of the TCP attempt counts, so a failed dial returns its error and not
  // the truncated answer.
  if (!stream) co_return stream.error();
  // `wire` is sent again unchanged, so the id to match is the same. This stream is closed here,
  // while `c` stays open until ExchangeContext closes it.
  auto second = ExchangeOver(**stream, false, wire, msg.header.id, size);
  auto retried = co_await std::move(second);
  (void)(*stream)->Close();
  co_return retried;
}

awaitable<Result<Message>> client::ExchangeContext(const Message& msg) {
  // Packing comes before dialing, so a message that cannot be packed costs no connection.
  auto wire = component::dns::message::Pack(msg, true);
  if (!wire) co_return wire.error();
  auto dialing = dial(schema_ == "tcp" ? "tcp" : "udp");
  auto c = co_await std::move(dialing);
  if (!c) co_return c.error();

  // The exchange runs as a task of its own; the caller's cancellation ends the wait at once,
  // and closing the connection ends a task that is still reading.
  auto waiting = AwaitOnOwnTask(shared_from_this(), exchange(*c, std::move(*wire), msg));
  std::optional<Result<Message>> answer = co_await std::move(waiting);
  (void)(*c)->Close();
  // No value means that the wait was cancelled. The connection is closed before this check, so
  // that a task left behind does not sit in a read until its deadline.
  if (!answer) co_return ErrCanceled;
  co_return std::move(*answer);
}

std::shared_ptr<client> newClient(const std::string& addr,
                                  std::shared_ptr<component::resolver::Resolver> r,
                                  const std::string& net, const std::map<std::string, std::string>&,
                                  std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                  const std::string& proxy_name) {
  auto [host, port] = SplitHostPort(addr);
  // Only the start of the text counts: "tcp4" gives "tcp", and anything else, empty text included,
  // gives "udp".
  std::string schema = net.starts_with("tcp") ? "tcp" : "udp";
  return std::make_shared<client>(
      host, port, schema, tunnel::NewDNSDialer(std::move(r), std::move(proxy_adapter), proxy_name));
}

awaitable<Result<Message>> rcodeClient::ExchangeContext(const Message& msg) {
  // The answer starts as a copy of the query, so id and question match it without further work.
  Message answer = msg;
  answer.header.response = true;
  answer.header.rcode = rcode_;
  co_return answer;
}

Result<std::shared_ptr<rcodeClient>> newRCodeClient(const std::string& name) {
  static const std::pair<const char*, uint16_t> kCodes[] = {
      {"success", component::dns::message::rcode::kSuccess},
      {"format_error", component::dns::message::rcode::kFormatError},
      {"server_failure", component::dns::message::rcode::kServerFailure},
      {"name_error", component::dns::message::rcode::kNameError},
      {"not_implemented", component::dns::message::rcode::kNotImplemented},
      {"refused", component::dns::message::rcode::kRefused},
  };
  for (const auto& [text, code] : kCodes) {
    if (name == text) return std::make_shared<rcodeClient>(code, "rcode://" + name);
  }
  return Errorf("unsupported RCode type: %s", name);
}

bool setEdns0Subnet(Message& msg, const Prefix& prefix, bool override) {
  component::dns::message::ResourceRecord* opt = component::dns::message::FindOpt(msg);
  if (opt == nullptr) {
    component::dns::message::ResourceRecord rr;
    rr.name = ".";
    rr.rrtype = component::dns::message::type::kOPT;
    // The class field of an OPT record holds the advertised UDP size. With 0, client::exchange
    // stays with its 4096-byte buffer.
    rr.rrclass = 0;
    rr.data = component::dns::message::OPT{};
    msg.extra.push_back(std::move(rr));
    // Taken only after the push_back, which may move the records of `extra` and would invalidate
    // an earlier pointer.
    opt = &msg.extra.back();
  }
  auto& options = std::get<component::dns::message::OPT>(opt->data).options;
  component::dns::message::EdnsOption* target = nullptr;
  for (auto& o : options) {
    if (o.code == component::dns::message::kEdnsClientSubnet) {
      // Nothing has been changed when this returns: an option can only be found in an OPT record
      // that was there before the call.
      if (!override) return false;
      target = &o;
      break;
    }
  }
  component::dns::message::ClientSubnet subnet;
  // The address family numbers of the option: 1 for IPv4, 2 for IPv6.
  subnet.family = prefix.addr.is_v4() ? 1 : 2;
  subnet.source_prefix = prefix.bits;
  subnet.address = prefix.addr;
  if (target != nullptr) {
    // An override replaces family, prefix and address but keeps the old scope prefix, provided the
    // old option can be decoded.
    if (auto old = component::dns::message::DecodeClientSubnet(target->data))
      subnet.scope_prefix = old->scope_prefix;
    *target = component::dns::message::MakeClientSubnetOption(subnet);
  } else {
    // Other options in the record stay in place, as the new one is appended behind them.
    options.push_back(component::dns::message::MakeClientSubnetOption(subnet));
  }
  return true;
}

}  // namespace tarsel::dns
