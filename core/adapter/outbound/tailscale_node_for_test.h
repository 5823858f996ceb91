/*
 * Install registers a factory that gives each new node a copy of the script and a share of one
 * log. A single object then acts as node, local client and user-space stack, so what the adapter
 * asks of the three ends up in the same log. The log is written under its mutex, since a test
 * reads it from another thread while the node runs. The states to report are queued in a channel
 * before the watch is handed out, and the link to the far side is made by the first TCP dial.
 */
#pragma once
// A scripted stand-in for the embedded Tailscale node: it reports the states a test gives it,
// records the preference edits and the dials it is asked for, answers the network's DNS from a
// table, and carries its TCP streams as IP packets to a far-side stack that hands them on to a
// loopback port.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/outbound/tailscale_overlay_for_test.h"
#include "common/net/conn/udp_conn.h"
#include "component/dns/message/message.h"
#include "platform/tailscale/facility.h"

namespace tarsel::adapter::outbound {

namespace ts = platform::tailscale;

// Copied when installed, so later changes to the test's own script do not reach the node. The gate
// is the exception, being shared by pointer.
struct StandInNodeScript {
  // Returned by Start and by GetLocalClient alike.
  Error start_error;
  std::vector<ts::State> states;  // reported one after another, then the watch waits
  std::optional<boost::asio::ip::address> ipv4;
  std::optional<boost::asio::ip::address> ipv6;
  ts::Status status;
  std::map<std::string, boost::asio::ip::address> dns;  // "name." to its A or AAAA answer
  uint16_t loopback_port = 0;                           // where overlay TCP streams end up
  // Returned for each edit, after the edit was logged: a refused edit still counts in the log.
  Error edit_error;
  // When set, Start waits until the test sends on it.
  using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;
  std::shared_ptr<Gate> start_gate;
};

// What the node saw, for the test to check.
struct StandInNodeLog {
  std::mutex mu;
  // Counted before Start waits on the gate, so a test can see a start that is still under way.
  int starts = 0;
  int closes = 0;
  std::vector<ts::MaskedPrefs> edits;
  std::vector<std::string> dns_questions;  // "name type"
  std::vector<std::string> dials;          // "local -> remote:port"
  std::vector<std::string> listens;
  std::vector<ts::NodeSettings> settings;
};

// The node hands out pointers to itself, so it has to be owned by a shared_ptr, as the factory in
// Install does.
class StandInNode final : public ts::Node,
                          public ts::LocalClient,
                          public ts::Netstack,
                          public std::enable_shared_from_this<StandInNode> {
 public:
  StandInNode(StandInNodeScript script, std::shared_ptr<StandInNodeLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}

  // Installs the stand-in as this build's node facility until the returned guard goes.
  static std::shared_ptr<void> Install(StandInNodeScript script,
                                       std::shared_ptr<StandInNodeLog> log) {
    // The blanks around the version have to be trimmed by whoever reports it: a test expects the
    // text to begin with "1.2.3-".
    ts::InstallFacility({" 1.2.3 \n", [script, log](ts::NodeSettings settings) {
                           {
                             std::lock_guard lock(log->mu);
                             log->settings.push_back(settings);
                           }
                           return std::shared_ptr<ts::Node>(
                               std::make_shared<StandInNode>(script, log));
                         }});
    // A shared_ptr made from null with a deleter still runs the deleter when the last copy goes.
    // The guard tests as false, so it is kept in a variable, not checked.
    return std::shared_ptr<void>(nullptr, [](void*) { ts::InstallFacility({}); });
  }

  ts::Task<Error> Start() override {
    {
      // The inner block releases the mutex before the wait below; held across it, the mutex would
      // block a test that polls the log.
      std::lock_guard lock(log_->mu);
      ++log_->starts;
    }
    // The outcome of the receive is dropped, so closing the gate lets the start go on just as a
    // send does.
    if (script_.start_gate)
      co_await script_.start_gate->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return script_.start_error;
  }
  ts::Task<Result<std::shared_ptr<ts::LocalClient>>> GetLocalClient() override {
    if (script_.start_error) co_return script_.start_error;
    // Shares ownership with the node while pointing at its LocalClient part, so a client still in
    // use keeps the whole node alive.
    co_return std::shared_ptr<ts::LocalClient>(shared_from_this(), this);
  }
  ts::Task<Result<std::shared_ptr<ts::Netstack>>> Up(ts::ContextPtr) override {
    co_return std::shared_ptr<ts::Netstack>(shared_from_this(), this);
  }
  std::optional<boost::asio::ip::address> IPv4() const override { return script_.ipv4; }
  std::optional<boost::asio::ip::address> IPv6() const override { return script_.ipv6; }
  Result<boost::asio::ip::address> ExitNodeIPFromText(const std::string& text,
                                                      const ts::Status& status) override {
    // An address literal is taken as it is, without a look at the status. Other text must equal
    // the host name of a peer that offers itself as exit node and has an address; the first
    // address is used.
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(text, ec);
    if (!ec) return ip;
    for (const auto& peer : status.Peers)
      if (peer.HostName == text && peer.ExitNodeOption && !peer.TailscaleIPs.empty())
        return peer.TailscaleIPs.front();
    return Error::New("invalid value " + text + " for exit node");
  }
  Error Close() override {
    // Each call is counted, so a node closed twice shows as 2 in the log.
    if (overlay_) overlay_->Close();
    std::lock_guard lock(log_->mu);
    ++log_->closes;
    return {};
  }

  ts::Task<Result<ts::Status>> GetStatus(ts::ContextPtr) override { co_return script_.status; }
  ts::Task<Error> EditPrefs(ts::ContextPtr, ts::MaskedPrefs prefs) override {
    std::lock_guard lock(log_->mu);
    log_->edits.push_back(prefs);
    co_return script_.edit_error;
  }
  ts::Task<Result<std::unique_ptr<ts::NotificationWatch>>> WatchNotifications(
      ts::ContextPtr ctx, bool initial_state) override;
  ts::Task<Result<std::vector<uint8_t>>> QueryDNS(ts::ContextPtr, std::string name,
                                                  std::string query_type) override {
    {
      std::lock_guard lock(log_->mu);
      log_->dns_questions.push_back(name + " " + query_type);
    }
    namespace message = component::dns::message;
    message::Message reply;
    reply.header.response = true;
    const uint16_t qtype = query_type == "AAAA" ? message::type::kAAAA : message::type::kA;
    reply.question.push_back({name, qtype, message::rrclass::kINET});
    auto found = script_.dns.find(name);
    // A name listed with an IPv4 address but asked for AAAA gets a reply without answers, not an
    // error; so does an unknown name. Names match exactly, final dot included.
    if (found != script_.dns.end() && found->second.is_v4() == (qtype == message::type::kA)) {
      if (found->second.is_v4())
        reply.answer.push_back(message::MakeRecord(name, 60, message::A{found->second.to_v4()}));
      else
        reply.answer.push_back(message::MakeRecord(name, 60, message::AAAA{found->second.to_v6()}));
    }
    co_return message::Pack(reply);
  }

  ts::Task<Result<ts::conn::ConnPtr>> DialTCP(ts::ContextPtr, boost::asio::ip::address local,
                                              boost::asio::ip::address remote,
                                              uint16_t port) override {
    {
      std::lock_guard lock(log_->mu);
      log_->dials.push_back(local.to_string() + " -> " +
                            ts::conn::JoinHostPort(remote.to_string(), port));
    }
    // Made once, on the executor of the first dial; later dials reuse the same pair of stacks.
    if (!overlay_)
      overlay_ = std::make_shared<StandInOverlay>(co_await boost::asio::this_coro::executor,
                                                  script_.loopback_port);
    co_return co_await overlay_->DialTcp(local, remote, port);
  }
  ts::Task<Result<ts::conn::PacketConnPtr>> ListenPacket(std::string network,
                                                         std::string address) override {
    {
      std::lock_guard lock(log_->mu);
      log_->listens.push_back(network + " " + address);
    }
    // The requested address is only logged. The socket is a real one on loopback with a port the
    // system picks, because the overlay address need not exist on this host.
    boost::asio::ip::udp::socket socket(
        co_await boost::asio::this_coro::executor,
        boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    co_return ts::conn::PacketConnPtr(std::make_shared<ts::conn::UdpConn>(std::move(socket)));
  }

 private:
  StandInNodeScript script_;
  std::shared_ptr<StandInNodeLog> log_;
  std::shared_ptr<StandInOverlay> overlay_;
};

// The scripted states, then nothing until the watch's context ends.
class StandInWatch final : public ts::NotificationWatch {
 public:
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ts::Notify)>;

  StandInWatch(std::shared_ptr<Channel> channel, std::function<bool()> stop)
      : channel_(std::move(channel)), stop_(std::move(stop)) {}
  // Withdraws the callback registered on the context, which would otherwise keep the channel for
  // as long as the context holds it.
  ~StandInWatch() override { stop_(); }

  ts::Task<Result<ts::Notify>> Next() override {
    auto [ec, notify] =
        co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return Error::New("watch ended");
    co_return notify;
  }
  void Close() override { channel_->close(); }

 private:
  std::shared_ptr<Channel> channel_;
  std::function<bool()> stop_;
};

inline ts::Task<Result<std::unique_ptr<ts::NotificationWatch>>> StandInNode::WatchNotifications(
    ts::ContextPtr ctx, bool initial_state) {
  // try_send does not wait for room, so the capacity must hold everything queued here. With two
  // states that is four places, of which the blank notification and the states take three.
  auto channel = std::make_shared<StandInWatch::Channel>(co_await boost::asio::this_coro::executor,
                                                         script_.states.size() + 2);
  // A notification without a state comes first: the watcher must skip it.
  channel->try_send(boost::system::error_code{}, ts::Notify{});
  if (initial_state) {
    for (ts::State state : script_.states)
      channel->try_send(boost::system::error_code{}, ts::Notify{state});
  }
  // The callback owns the channel, not the watch, so it stays valid even if it runs while the
  // watch is being destroyed. Closing the channel is what ends a pending Next.
  auto stop = ctx->AfterFunc([channel] { channel->close(); });
  co_return std::unique_ptr<ts::NotificationWatch>(
      std::make_unique<StandInWatch>(channel, std::move(stop)));
}

}  // namespace tarsel::adapter::outbound
