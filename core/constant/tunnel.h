#pragma once
// What listeners, the UDP NAT table and the tunnel offer each other.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "common/net/conn/waiters.h"
#include "constant/adapters.h"
#include "constant/metadata.h"

namespace tarsel::constant {

using common::net::conn::Addr;

// One received datagram with the way back to its sender.
class UDPPacket {
 public:
  virtual ~UDPPacket() = default;
  virtual std::span<const uint8_t> Data() const = 0;
  // Releases its buffer; the packet is not used afterwards.
  virtual void Drop() = 0;
  // The client's address, from which the packet came.
  virtual Addr LocalAddr() const = 0;
  // Sends a reply to the client as coming from `from`.
  virtual Task<Result<size_t>> WriteBack(std::span<const uint8_t> data, Addr from) = 0;
};
using UDPPacketPtr = std::shared_ptr<UDPPacket>;

// A packet that knows the inbound's local address.
class UDPPacketInAddr : public UDPPacket {
 public:
  virtual Addr InAddr() const = 0;
};

// The engine's WriteBack interface (a class cannot share its method's name here).
class WriteBackTarget {
 public:
  virtual ~WriteBackTarget() = default;
  virtual Task<Result<size_t>> WriteBack(std::span<const uint8_t> data, Addr from) = 0;
};

class WriteBackProxy : public WriteBackTarget {
 public:
  virtual void UpdateWriteBack(std::shared_ptr<WriteBackTarget> target) = 0;
};

// A datagram, its metadata and the key of its flow.
class PacketAdapter : public UDPPacket {
 public:
  virtual std::string Key() const = 0;
  virtual MetadataPtr Metadata() const = 0;
};
using PacketAdapterPtr = std::shared_ptr<PacketAdapter>;

// The key is the text of the packet's LocalAddr (the client's address).
PacketAdapterPtr NewPacketAdapter(UDPPacketPtr packet, MetadataPtr metadata);

// The sending side of one UDP flow.
class PacketSender {
 public:
  virtual ~PacketSender() = default;
  virtual void AddMapping(MetadataPtr origin, MetadataPtr target) = 0;
  virtual void Close() = 0;
  virtual Error DoSniff(MetadataPtr metadata) = 0;
  // Runs the flow until it ends.
  virtual Task<void> Process(PacketConnPtr conn, std::shared_ptr<WriteBackProxy> write_back) = 0;
  // The origin address AddMapping recorded for `ip`, or `ip` unchanged.
  virtual boost::asio::ip::address RestoreReadFrom(const boost::asio::ip::address& ip) = 0;
  virtual void Send(PacketAdapterPtr packet) = 0;
};
using PacketSenderPtr = std::shared_ptr<PacketSender>;

class NatTable {
 public:
  virtual ~NatTable() = default;
  virtual bool AddForLocalConn(const std::string& lkey, const std::string& rkey,
                               common::net::conn::PacketConnPtr conn) = 0;
  virtual void Delete(const std::string& key) = 0;
  virtual void DeleteForLocalConn(const std::string& lkey, const std::string& rkey) = 0;
  virtual void DeleteLockForLocalConn(const std::string& lkey, const std::string& rkey) = 0;
  virtual common::net::conn::PacketConnPtr GetForLocalConn(const std::string& lkey,
                                                           const std::string& rkey) = 0;
  // The key's sender, or the one `maker` makes (at most once per created entry) and false.
  virtual std::pair<PacketSenderPtr, bool> GetOrCreate(
      const std::string& key, const std::function<PacketSenderPtr()>& maker) = 0;
  // A condition to wait on while another task sets up the local connection, and whether it
  // already existed.
  virtual std::pair<std::shared_ptr<common::net::conn::Waiters>, bool> GetOrCreateLockForLocalConn(
      const std::string& lkey, const std::string& rkey) = 0;
  virtual void RangeForLocalConn(
      const std::string& lkey,
      const std::function<bool(const std::string&, common::net::conn::PacketConnPtr)>& f) = 0;
};

// What listeners hand traffic to.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual void HandleTCPConn(common::net::conn::ConnPtr conn, MetadataPtr metadata) = 0;
  virtual void HandleUDPPacket(UDPPacketPtr packet, MetadataPtr metadata) = 0;
  virtual std::shared_ptr<constant::NatTable> NatTable() = 0;
};

class InboundConfig {
 public:
  virtual ~InboundConfig() = default;
  virtual bool Equal(const InboundConfig& other) const = 0;
  virtual std::string Name() const = 0;
};

class InboundListener {
 public:
  virtual ~InboundListener() = default;
  virtual std::string Address() const = 0;
  virtual Error Close() = 0;
  virtual std::shared_ptr<InboundConfig> Config() const = 0;
  virtual Error Listen(std::shared_ptr<constant::Tunnel> tunnel) = 0;
  virtual std::string Name() const = 0;
  virtual std::string RawAddress() const = 0;
};

class MultiAddrListener {
 public:
  virtual ~MultiAddrListener() = default;
  virtual std::vector<Addr> AddrList() const = 0;
  virtual Error Close() = 0;
  virtual std::string Config() const = 0;
};

// One accepted TCP connection on its way into the tunnel.
class ConnContext {
 public:
  virtual ~ConnContext() = default;
  virtual common::net::conn::ConnPtr Conn() const = 0;
  virtual std::string ID() const = 0;
  virtual MetadataPtr Metadata() const = 0;
};

}  // namespace tarsel::constant
