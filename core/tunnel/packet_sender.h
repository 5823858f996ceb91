#pragma once
// The sending side of one UDP flow: a queue of the client's datagrams, the loop that sends
// them through the flow's proxied packet connection, and the memory of which address each
// destination the client named was sent to, so that replies can be labelled with the address
// the client used (a fake IP, say) instead of the one the proxy reports.
//
// Replies are matched back by address and port: two destinations that lead to one real
// address on different ports (two fake IPs of one server, say) each get their replies labelled
// with their own address.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include "constant/adapters.h"
#include "constant/tunnel.h"
#include "context/cancel/context.h"

namespace tarsel::tunnel {

namespace conn = common::net::conn;

// A datagram as the target of its flow's replies.
std::shared_ptr<constant::WriteBackTarget> NewPacketWriteBack(constant::UDPPacketPtr packet);

class packetSender final : public constant::PacketSender,
                           public std::enable_shared_from_this<packetSender> {
 public:
  // What a datagram needs from the tunnel on its way out: the completion of a destination seen
  // for the first time, and the clock the idle time-out counts on.
  struct Hooks {
    std::function<void(constant::Metadata&)> pre_handle;
    std::function<conn::Deadline()> now;
  };
  static constexpr size_t kQueueSize = 128;

  packetSender(conn::Executor ex, Hooks hooks);

  void AddMapping(constant::MetadataPtr origin, constant::MetadataPtr target) override;
  void Close() override;
  Error DoSniff(constant::MetadataPtr) override { return {}; }
  constant::Task<void> Process(constant::PacketConnPtr pc,
                               std::shared_ptr<constant::WriteBackProxy> write_back) override;
  boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip) override;
  void Send(constant::PacketAdapterPtr packet) override;

  // The address the client sent to for a reply from `ip` and `port` (`ip` when none is known).
  // The port-less form of the interface answers with the mapping of the lowest port.
  boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip, uint16_t port);
  const conn::Executor& executor() const { return ex_; }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                     constant::PacketAdapterPtr)>;
  constant::Task<void> processPacket(constant::PacketConn& pc, constant::PacketAdapterPtr packet);
  void dropAll();

  conn::Executor ex_;
  Hooks hooks_;
  context::cancel::ContextPtr ctx_;
  context::cancel::CancelFunc cancel_;
  // Guards `closed_` against a Send that would queue after Close emptied the queue.
  std::mutex queue_mu_;
  bool closed_ = false;
  Channel ch_;

  std::shared_mutex mapping_mu_;
  std::map<std::string, boost::asio::ip::address> originToTarget;
  std::map<std::pair<boost::asio::ip::address, uint16_t>, boost::asio::ip::address> targetToOrigin;
};

}  // namespace tarsel::tunnel
