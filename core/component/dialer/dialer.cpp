/*
 * Turns an address into a connected stream or a bound socket, with the interface, family and
 * concurrency settings of an option applied. DialContext resolves the host and picks a strategy:
 * the addresses in turn, all at once, or an IPv4 and an IPv6 group against each other. Each
 * strategy ends in dialContext, which prepares and dials a single address. Racing tasks share a
 * Race and report over its channel to the coroutine that waits for a winner. ListenPacket and
 * Listen go another way: listenConfig collects the controls and the local address, and the
 * controls run between opening and binding the socket.
 */
#include "component/dialer/dialer.h"

#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <deque>
#include <tuple>
#include <variant>

#include "common/net/conn/errors.h"
#include "common/net/conn/udp_conn.h"
#include "component/dialer/bind.h"
#include "component/dialer/internal.h"
#include "component/dialer/tfo_conn.h"
#include "component/iface/iface.h"
#include "component/resolver/resolver.h"
#include "constant/metadata.h"
#include "context/cancel/context.h"

namespace tarsel::component::dialer {

namespace asio = boost::asio;
using context::ContextPtr;

const Error ErrNoIP = Error::New("no ip address");
const Error ErrInvalidNetwork = Error::New("invalided network stack");

namespace {

using Addresses = std::vector<address>;

using internal::Unmap;

// One attempt's outcome: `conn` counts when `err` is unset. `isPrimary` matters in the dual-stack
// race, where it marks a family that may win at once; the parallel dial sets it to true and does
// not read it.
struct dialResult {
  address ip;
  ConnPtr conn;
  Error err;
  bool isPrimary = false;
};

// Carries no data; it wakes the receiving loop so that it can look at the connection it holds.
struct Tick {};
using Event = std::variant<dialResult, Tick>;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Event)>;

// What a race and a parallel dial share with their tasks. `over` is set when the dial has
// returned; a task that finishes later closes its own stream.
struct Race {
  // `capacity` is how many events may wait unread. With a slot for each task's single result, no
  // sender has to wait for the receiver.
  explicit Race(common::net::conn::Executor ex, size_t capacity) : channel(ex, capacity) {}
  Channel channel;
  std::atomic<bool> over{false};

  // Both dials call this before they return, once their tasks are running. Without it a late task
  // would put its open stream into a channel that nobody reads any more.
  void Finish() {
    over = true;
    channel.close();
  }
};

Task<void> Deliver(std::shared_ptr<Race> race, dialResult result) {
  if (!race->over) {
    // A second reference, because the event takes `result` away. The race may end between the
    // check of `over` and the send; the closed channel then reports an error, and the stream must
    // be closed here.
    ConnPtr conn = result.conn;
    auto [ec] = co_await race->channel.async_send({}, Event(std::move(result)),
                                                  asio::as_tuple(asio::use_awaitable));
    if (ec && conn) conn->Close();
  } else if (result.conn) {
    result.conn->Close();
  }
}

Task<Result<ConnPtr>> dialContext(ContextPtr ctx, std::string network, address ip, std::string port,
                                  option opt);

using FamilyStrategy = Task<Result<ConnPtr>> (*)(ContextPtr, std::string, Addresses, std::string,
                                                 option);

// Tries the addresses in the given order and stops at the first success. If all fail, the joined
// error lists them in that same order.
Task<Result<ConnPtr>> serialDialContext(ContextPtr ctx, std::string network, Addresses ips,
                                        std::string port, option opt) {
  if (ips.empty()) co_return ErrNoIP;
  std::vector<Error> errs;
  for (const auto& ip : ips) {
    auto r = co_await dialContext(ctx, network, ip, port, opt);
    if (r) co_return r;
    errs.push_back(r.error());
  }
  co_return Join(std::move(errs));
}

Task<Result<ConnPtr>> parallelDialContext(ContextPtr ctx, std::string network, Addresses ips,
                                          std::string port, option opt) {
  if (ips.empty()) co_return ErrNoIP;
  // One address needs no race, so it is dialed in the caller's own coroutine.
  if (ips.size() == 1) co_return co_await dialContext(ctx, network, ips[0], port, opt);
  auto ex = co_await asio::this_coro::executor;
  // Shared ownership: the tasks may outlive this coroutine, which returns at the first success
  // while others are still dialing.
  auto race = std::make_shared<Race>(ex, ips.size());
  for (const auto& ip : ips) {
    asio::co_spawn(
        ex,
        [race, ctx, network, ip, port, opt]() -> Task<void> {
          auto r = co_await dialContext(ctx, network, ip, port, opt);
          dialResult result{ip, r ? *r : nullptr, r ? Error{} : r.error(), true};
          co_await Deliver(race, std::move(result));
        },
        asio::detached);
  }
  std::vector<Error> errs;
  // Counts results, so the loop ends when each address has reported. A failure is kept and the
  // wait goes on; with three addresses, two errors followed by a success still give a connection.
  for (size_t received = 0; received < ips.size();) {
    auto [ec, event] = co_await race->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto* result = std::get_if<dialResult>(&event);
    if (!result) continue;
    ++received;
    if (!result->err) {
      race->Finish();
      co_return result->conn;
    }
    // In order of arrival, which need not be the order of `ips`.
    errs.push_back(result->err);
  }
  race->Finish();
  co_return Join(std::move(errs));
}

// One family's side of a dual-stack race. A coroutine of its own with its arguments as copies:
// the losing side goes on after the race has returned, so it must not reach into the frame of
// the dial that started it.
Task<void> dialFamily(std::shared_ptr<Race> race, ContextPtr ctx, FamilyStrategy strategy,
                      std::string network, Addresses group, std::string port, option opt,
                      bool primary) {
  auto r = co_await strategy(ctx, network, group, port, opt);
  // `group` is not empty, since a race starts only when both families have addresses; front()
  // relies on that. The address stands for the group and may differ from the one that connected.
  dialResult result{group.front(), r ? *r : nullptr, r ? Error{} : r.error(), primary};
  co_await Deliver(race, std::move(result));
}

Task<Result<ConnPtr>> dualStackDialContext(ContextPtr ctx, FamilyStrategy strategy,
                                           std::string network, Addresses ips, std::string port,
                                           option opt) {
  Addresses v4, v6;
  // Keeps the resolver's order within each family, which the serial strategy then follows.
  for (const auto& ip : ips)
    (Unmap(ip).is_v4() ? v4 : v6).push_back(ip);
  if (v4.empty() && v6.empty()) co_return ErrNoIP;
  // With a single family there is nobody to race, so the strategy runs directly, without channel
  // or ticker.
  if (v4.empty()) co_return co_await strategy(ctx, network, v6, port, opt);
  if (v6.empty()) co_return co_await strategy(ctx, network, v4, port, opt);

  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex, 8);
  // With `prefer` 4 the IPv4 side is primary and the IPv6 side is not; 6 is the reverse. Any other
  // value makes both primary, so the first to connect wins without waiting for a tick.
  asio::co_spawn(ex, dialFamily(race, ctx, strategy, network, v4, port, opt, opt.prefer != 6),
                 asio::detached);
  asio::co_spawn(ex, dialFamily(race, ctx, strategy, network, v6, port, opt, opt.prefer != 4),
                 asio::detached);

  // The 300 ms tick lets a connected secondary family win while the preferred one hangs.
  auto ticker = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(
      ex,
      [race, ticker]() -> Task<void> {
        // Deadlines are counted from the start and not from each wake-up, so they stay at 300,
        // 600, 900 ms and do not drift.
        auto next = std::chrono::steady_clock::now();
        while (!race->over) {
          next += std::chrono::milliseconds(300);
          ticker->expires_at(next);
          auto [ec] = co_await ticker->async_wait(asio::as_tuple(asio::use_awaitable));
          if (ec || race->over) break;
          // Does not wait: if the channel is full the tick is dropped, which is harmless because
          // the next one does the same job.
          race->channel.try_send(boost::system::error_code{}, Event(Tick{}));
        }
      },
      asio::detached);

  // The connection of the secondary family, kept until a tick comes, the primary wins, or both
  // sides have reported.
  ConnPtr held;
  std::deque<Error> errs;
  int received = 0;
  // Sets `over` first, so a ticker that is between two waits when the cancel runs still stops at
  // its next check. The cancel is posted to the executor and holds its own reference to the timer,
  // as this frame may be gone by then.
  auto finish = [&] {
    race->Finish();
    asio::post(ex, [ticker] { ticker->cancel(); });
  };
  while (true) {
    auto [ec, event] = co_await race->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (std::holds_alternative<Tick>(event)) {
      // A secondary that connects after 100 ms is returned at the 300 ms tick, and one that
      // connects after 350 ms at 600 ms, unless the primary reports first. With nothing held the
      // tick means nothing.
      if (held) {
        finish();
        co_return held;
      }
      continue;
    }
    auto& result = std::get<dialResult>(event);
    ++received;
    if (!result.err) {
      if (result.isPrimary) {
        finish();
        // The secondary connected earlier but loses to the preferred family; nobody else refers to
        // it as the result, so it is closed here.
        if (held) held->Close();
        co_return result.conn;
      }
      if (!held) {
        held = result.conn;
      } else {
        result.conn->Close();
      }
    } else {
      Error e = Errorf("connect failed: %w", result.err);
      // Puts the preferred family's error first in the joined text even when it arrived last. With
      // both primary, the later failure comes first.
      if (result.isPrimary) {
        errs.push_front(e);
      } else {
        errs.push_back(e);
      }
    }
    // Each family reports once, so two results end the race; ticks are not counted.
    if (received == 2) break;
  }
  finish();
  // The primary failed after the secondary had connected: the held connection is returned at once
  // and the primary's error is dropped.
  if (held) co_return held;
  co_return Join(std::vector<Error>(errs.begin(), errs.end()));
}

// Tries the addresses within a family one after another while the two families race. Not a
// coroutine itself: it hands on the task of dualStackDialContext, whose parameters own the moved
// arguments.
Task<Result<ConnPtr>> dualSerial(ContextPtr ctx, std::string n, Addresses ips, std::string p,
                                 option o) {
  return dualStackDialContext(std::move(ctx), &serialDialContext, std::move(n), std::move(ips),
                              std::move(p), std::move(o));
}
Task<Result<ConnPtr>> dualParallel(ContextPtr ctx, std::string n, Addresses ips, std::string p,
                                   option o) {
  return dualStackDialContext(std::move(ctx), &parallelDialContext, std::move(n), std::move(ips),
                              std::move(p), std::move(o));
}

// Decimal digits over the whole string: "443" gives 443, while "", "80x", "http" and "70000" fail.
// The end pointer check is what refuses trailing characters.
Result<uint16_t> ParsePort(const std::string& port) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) {
    return Error::New("unknown port " + port);
  }
  return static_cast<uint16_t>(value);
}

Task<Result<ConnPtr>> dialContext(ContextPtr ctx, std::string network, address ip, std::string port,
                                  option opt) {
  // An IP4P address stands for the IPv4 address and port it carries (when the switch is on).
  std::tie(ip, port) = component::resolver::LookupIP4P(ip, port);
  std::string text = ip.to_string();
  std::string target = (text.find(':') != std::string::npos ? "[" + text + "]" : text) + ":" + port;
  // A custom dialer gets the address as text and takes over here; the interface, MPTCP and TFO
  // settings below are not applied to it.
  if (opt.netDialer) co_return co_await opt.netDialer->DialContext(network, target);

  auto parsed_port = ParsePort(port);
  if (!parsed_port) co_return parsed_port.error();
  // A copy, because the interface binding below changes it. Editing the shared one would pile up a
  // control with each dial.
  SystemDialer d = opt.systemDialer ? *opt.systemDialer : SystemDialer{};
  d.keepAlive = true;
  d.mpTcp = opt.mpTcp;
  std::string iface = ChooseInterface(opt, ip);
  if (!iface.empty()) {
    // The fallback sets a local address, the other way adds a control. A failure of either ends
    // this attempt before a socket is dialed, and a strategy with more addresses goes on to them.
    Error err = opt.fallbackBind ? fallbackBindIfaceToDialer(iface, d, network, ip)
                                 : bindIfaceToDialer(iface, d, network, ip);
    if (err) co_return err;
  }
  printMarkWarn(opt.routingMark);
  // The prefix test covers "tcp", "tcp4" and "tcp6". The prepared dialer moves into the TfoConn,
  // so the interface binding goes with it.
  if (opt.tfo && !TfoDisabled() && network.rfind("tcp", 0) == 0) {
    auto ex = co_await asio::this_coro::executor;
    co_return std::make_shared<TfoConn>(ex, network, asio::ip::tcp::endpoint(ip, *parsed_port),
                                        std::move(d));
  }
  co_return co_await d.Dial(ctx, network, ip, *parsed_port);
}

struct Parsed {
  Addresses ips;
  std::string port;
};

// `network` and `addr` are references held across a suspension, so the caller must await the task
// while both are alive, as DialContext does.
Task<Result<Parsed>> parseAddr(const std::string& network, const std::string& addr,
                               ResolverPtr resolver) {
  std::string host, port;
  // An Error is true when something failed, whereas a Result is true when it holds a value; the
  // two tests read opposite ways.
  if (Error err = constant::SplitHostPort(addr, host, port)) co_return err;
  LookupFamily family = LookupFamily::kBoth;
  // A name that ends in 4 or 6 narrows the lookup itself, so the strategies need no filter of
  // their own. Other names ask for both families.
  if (network == "tcp4" || network == "udp4") family = LookupFamily::kV4;
  if (network == "tcp6" || network == "udp6") family = LookupFamily::kV6;
  auto ips = co_await LookupWithResolver(host, family, resolver);
  if (!ips) co_return Errorf("dns resolve failed: %w", ips.error());
  for (auto& ip : *ips)
    ip = Unmap(ip);
  co_return Parsed{std::move(*ips), std::move(port)};
}

bool IsLoopbackHost(const std::string& local) {
  std::string host, port;
  if (constant::SplitHostPort(local, host, port)) return false;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

struct ListenSettings {
  std::vector<Control> controls;
  std::string local;
};

// Prepares what ListenPacket and Listen need before they have a socket: the controls to run on it
// and the local address, which the fallback binding may replace. No socket is touched here.
Result<ListenSettings> listenConfig(const std::string& network, std::string local,
                                    const std::optional<address>& remote, const option& opt) {
  ListenSettings out;
  out.local = std::move(local);
  if (opt.addrReuse) {
    // SO_REUSEADDR affects the bind that follows, so it has to be a control and not a step after
    // binding.
    out.controls.push_back([](const std::string&, const std::string&, intptr_t fd) -> Error {
      int on = 1;
      if (::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        return common::net::conn::FromErrorCode({errno, boost::system::system_category()});
      }
      return {};
    });
  }
  std::optional<address> unmapped;
  if (remote) unmapped = Unmap(*remote);
  std::string iface = ChooseInterface(opt, unmapped);
  // Loopback traffic does not pass through another interface, so a loopback remote or local
  // address turns the interface binding off.
  bool loopback = (unmapped && unmapped->is_loopback()) || IsLoopbackHost(out.local);
  if (!iface.empty() && !loopback) {
    if (opt.fallbackBind) {
      std::string host, port_text;
      uint16_t port = 0;
      if (!constant::SplitHostPort(out.local, host, port_text)) {
        auto p = ParsePort(port_text);
        if (p) port = *p;
      }
      // No destination is passed, so plain "udp" or "tcp" picks an IPv4 address of the interface.
      auto addr = LookupLocalAddrFromIfaceName(iface, network, std::nullopt, port);
      if (!addr) return addr.error();
      out.local = common::net::conn::JoinHostPort(addr->ip.to_string(), addr->port);
    } else {
      auto found = component::iface::ResolveInterface(iface);
      if (!found) return found.error();
      out.controls.push_back(BindControl((*found)->Index, (*found)->Name, unmapped));
    }
  }
  printMarkWarn(opt.routingMark);
  return out;
}

Result<std::pair<address, uint16_t>> ParseLocal(const std::string& network,
                                                const std::string& local) {
  bool v4 = network.back() == '4';
  // Plain "udp" and "tcp" get the IPv6 wildcard; a network ending in 4 gets 0.0.0.0. It is used
  // when the local address is empty or has no host, as in ":53".
  address any = v4 ? address(asio::ip::address_v4()) : address(asio::ip::address_v6());
  if (local.empty()) return std::make_pair(any, uint16_t{0});
  std::string host, port_text;
  if (Error err = constant::SplitHostPort(local, host, port_text)) return err;
  auto port = ParsePort(port_text.empty() ? "0" : port_text);
  if (!port) return port.error();
  if (host.empty()) return std::make_pair(any, *port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  // Names are not resolved for listening, so "localhost:53" is refused.
  if (ec) return Error::New("listen address must be an IP: " + local);
  return std::make_pair(ip, *port);
}

}  // namespace

Task<Result<ConnPtr>> DialContext(std::string network, std::string addr,
                                  std::vector<Option> options) {
  return DialContext(context::cancel::Context::Background(), std::move(network), std::move(addr),
                     std::move(options));
}

Task<Result<ConnPtr>> DialContext(ContextPtr ctx, std::string network, std::string addr,
                                  std::vector<Option> options) {
  // A null context is accepted and means one without a deadline or cancellation by the caller.
  if (!ctx) ctx = context::cancel::Context::Background();
  option opt = applyOptions(options);
  // A fixed family in the options overrides the caller's: "tcp" with 4 becomes "tcp4", and so does
  // "tcp6". It must come before parseAddr, which derives the lookup family from the name.
  if (opt.network == 4 || opt.network == 6) {
    network = std::string(network.find("tcp") != std::string::npos ? "tcp" : "udp") +
              (opt.network == 4 ? "4" : "6");
  }
  auto parsed = co_await parseAddr(network, addr, opt.resolver);
  if (!parsed) co_return parsed.error();
  bool concurrent = GetTcpConcurrent();
  if (network == "tcp" || network == "udp") {
    if (!concurrent) co_return co_await dualSerial(ctx, network, parsed->ips, parsed->port, opt);
    // A preference means something only between families, so the dual-stack race is used just for
    // 4 or 6; inside it each family dials its addresses in parallel. Without a preference all
    // addresses compete in one group.
    if (opt.prefer == 4 || opt.prefer == 6) {
      co_return co_await dualParallel(ctx, network, parsed->ips, parsed->port, opt);
    }
    co_return co_await parallelDialContext(ctx, network, parsed->ips, parsed->port, opt);
  }
  if (network == "tcp4" || network == "tcp6" || network == "udp4" || network == "udp6") {
    if (!concurrent) {
      co_return co_await serialDialContext(ctx, network, parsed->ips, parsed->port, opt);
    }
    co_return co_await parallelDialContext(ctx, network, parsed->ips, parsed->port, opt);
  }
  co_return ErrInvalidNetwork;
}

// The order matters: open, options and controls, then bind. Interface options and SO_REUSEADDR
// have to be in place before the address is taken. An early return destroys the local socket,
// which closes it.
Task<Result<PacketConnPtr>> ListenPacket(std::string network, std::string local,
                                         std::optional<address> remote,
                                         std::vector<Option> options) {
  option opt = applyOptions(options);
  auto settings = listenConfig(network, std::move(local), remote, opt);
  if (!settings) co_return settings.error();
  auto endpoint = ParseLocal(network, settings->local);
  if (!endpoint) co_return endpoint.error();
  auto ex = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(ex);
  asio::ip::udp::endpoint ep(endpoint->first, endpoint->second);
  boost::system::error_code ec;
  socket.open(ep.protocol(), ec);
  if (ec) co_return common::net::conn::FromErrorCode(ec);
  // Lets one IPv6 wildcard socket serve IPv4 peers too. A failure is not reported, as bind
  // overwrites `ec`. "udp6" is left at the system's default.
  if (ep.address().is_v6() && network == "udp") socket.set_option(asio::ip::v6_only(false), ec);
  for (const auto& control : settings->controls) {
    if (Error err = control(network, settings->local, socket.native_handle())) co_return err;
  }
  socket.bind(ep, ec);
  if (ec) co_return common::net::conn::FromErrorCode(ec);
  co_return std::make_shared<common::net::conn::UdpConn>(std::move(socket));
}

// The same sequence as ListenPacket with a TCP acceptor and no remote address. The result is
// listening already, so the caller can go straight to accepting.
Task<Result<std::shared_ptr<asio::ip::tcp::acceptor>>> Listen(std::string network,
                                                              std::string local,
                                                              std::vector<Option> options) {
  option opt = applyOptions(options);
  auto settings = listenConfig(network, std::move(local), std::nullopt, opt);
  if (!settings) co_return settings.error();
  auto endpoint = ParseLocal(network, settings->local);
  if (!endpoint) co_return endpoint.error();
  auto ex = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(ex);
  asio::ip::tcp::endpoint ep(endpoint->first, endpoint->second);
  boost::system::error_code ec;
  acceptor->open(ep.protocol(), ec);
  if (ec) co_return common::net::conn::FromErrorCode(ec);
  for (const auto& control : settings->controls) {
    if (Error err = control(network, settings->local, acceptor->native_handle())) co_return err;
  }
  acceptor->bind(ep, ec);
  // Skipped after a failed bind, so that `ec` still holds the bind's error for the check below.
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return common::net::conn::FromErrorCode(ec);
  co_return acceptor;
}

Task<Result<ConnPtr>> Dialer::DialContext(context::ContextPtr ctx, std::string network,
                                          std::string addr) {
  return dialer::DialContext(std::move(ctx), std::move(network), std::move(addr),
                             {WithOption(Opt)});
}

Task<Result<PacketConnPtr>> Dialer::ListenPacket(context::ContextPtr, std::string network,
                                                 std::string local,
                                                 common::net::conn::Addr remote) {
  std::optional<address> ip;
  // A remote that is not an IP is passed on as unset, so it has no say in the choice of interface
  // or in the loopback test.
  if (remote.IsIP()) ip = remote.IP();
  return dialer::ListenPacket(std::move(network), std::move(local), ip, {WithOption(Opt)});
}

std::shared_ptr<Dialer> NewDialer(std::vector<Option> options) {
  return std::make_shared<Dialer>(applyOptions(options));
}

// Gives a control for a socket the caller opens itself. The interface is chosen on each run and
// not when the control is built, so a later change of the default options can take effect.
Control ICMPControl(address destination) {
  return
      [destination](const std::string& network, const std::string& addr, intptr_t socket) -> Error {
        option none;
        std::string iface = ChooseInterface(none, destination);
        // Serves just to collect the binding control and run it on the given socket; nothing is
        // dialed. Without an interface it has no controls added here.
        SystemDialer scratch;
        if (!iface.empty()) {
          if (Error err = bindIfaceToDialer(iface, scratch, network, destination)) return err;
        }
        printMarkWarn(0);
        return scratch.RunControls(network, addr, socket);
      };
}

// A constant, so in dialContext the option and the network name alone decide about TFO.
bool TfoDisabled() {
  return false;
}

}  // namespace tarsel::component::dialer
