#include "adapter/outbound/conn.h"

#include <functional>

#include <boost/uuid/uuid_io.hpp>

#include "adapter/outbound/base.h"
#include "common/net/conn/tcp_conn.h"
#include "common/net/conn/udp_conn.h"
#include "common/net/deadline/conn.h"
#include "common/net/packet/packet.h"
#include "common/net/wrappers.h"
#include "common/utils/uuid.h"

namespace tarsel::adapter::outbound {

namespace net = common::net;
namespace nc = common::net::conn;

namespace {

// The host part of "host:port"; "" when it has no port.
std::string HostOf(const std::string& addr) {
  std::string host, port;
  if (constant::SplitHostPort(addr, host, port)) return "";
  return host;
}

// What both wrappers share: the wrapped connection, whose close and deadlines they pass on,
// and the chain of adapters the connection went through.
template <class Interface, class Inner>
class ChainedConn : public Interface, public RefHolder {
 public:
  explicit ChainedConn(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  nc::Executor get_executor() override { return inner_->get_executor(); }
  Error Close() override { return inner_->Close(); }
  Error SetDeadline(nc::Deadline t) override { return inner_->SetDeadline(t); }
  Error SetReadDeadline(nc::Deadline t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(nc::Deadline t) override { return inner_->SetWriteDeadline(t); }
  Inner* Upstream() override { return inner_.get(); }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }

  void AppendToChains(const constant::ProxyAdapter& adapter) override {
    chain_.push_back(adapter.Name());
    pdChain_.push_back(adapter.ProxyInfo().ProviderName);
  }
  constant::Chain Chains() const override { return chain_; }
  std::vector<std::string> ProviderChains() const override { return pdChain_; }

 protected:
  std::shared_ptr<Inner> inner_;

 private:
  constant::Chain chain_;
  std::vector<std::string> pdChain_;
};

class Conn final : public ChainedConn<constant::Conn, nc::Conn> {
 public:
  Conn(nc::ConnPtr inner, std::string adapterAddr)
      : ChainedConn(std::move(inner)), adapterAddr_(std::move(adapterAddr)) {}

  Task<nc::IoResult> Read(std::span<uint8_t> p) override { return inner_->Read(p); }
  Task<nc::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }
  Task<Error> ReadBuffer(common::buf::Buffer& b) override { return inner_->ReadBuffer(b); }
  Task<Error> WriteBuffer(common::buf::Buffer b) override {
    return inner_->WriteBuffer(std::move(b));
  }
  Error CloseWrite() override { return inner_->CloseWrite(); }
  nc::Addr LocalAddr() override { return inner_->LocalAddr(); }
  nc::Addr RemoteAddr() override { return inner_->RemoteAddr(); }

  std::string RemoteDestination() const override {
    nc::Addr remote = inner_->RemoteAddr();
    if (!remote.IsNull()) {
      constant::Metadata m;
      if (!m.SetRemoteAddress(remote.String()) && m.Valid()) {
        return !m.Host.empty() ? m.Host : constant::IPText(m.DstIP);
      }
    }
    return HostOf(adapterAddr_);
  }

  void AddRef(std::shared_ptr<const void> ref) override {
    inner_ = net::NewRefConn(inner_, std::move(ref));
  }

 private:
  std::string adapterAddr_;
};

using ResolveFunc = std::function<Task<Error>(context::ContextPtr, constant::MetadataPtr)>;

class PacketConn final : public ChainedConn<constant::PacketConn, nc::PacketConn> {
 public:
  PacketConn(nc::PacketConnPtr inner, std::string adapterName, std::string adapterAddr,
             ResolveFunc resolveUDP)
      : ChainedConn(std::move(inner)),
        adapterName_(std::move(adapterName)),
        connID_(boost::uuids::to_string(common::utils::NewUUIDV4())),
        adapterAddr_(std::move(adapterAddr)),
        resolveUDP_(std::move(resolveUDP)) {}

  Task<nc::ReadFromResult> ReadFrom(std::span<uint8_t> p) override { return inner_->ReadFrom(p); }
  Task<nc::PacketRead> WaitReadFrom() override { return inner_->WaitReadFrom(); }
  Task<nc::IoResult> WriteTo(std::span<const uint8_t> p, const nc::Addr& addr) override {
    return inner_->WriteTo(p, addr);
  }
  nc::Addr LocalAddr() override {
    return net::NewCustomAddr(adapterName_, connID_, inner_->LocalAddr());
  }
  std::string RemoteDestination() const override { return HostOf(adapterAddr_); }

  Task<Error> ResolveUDP(context::ContextPtr ctx, constant::MetadataPtr metadata) override {
    return resolveUDP_(std::move(ctx), std::move(metadata));
  }

  void AddRef(std::shared_ptr<const void> ref) override {
    inner_ = net::packet::NewRefPacketConn(inner_, std::move(ref));
  }

 private:
  std::string adapterName_;
  std::string connID_;
  std::string adapterAddr_;
  ResolveFunc resolveUDP_;
};

}  // namespace

constant::ConnPtr NewConn(nc::ConnPtr c, const constant::ProxyAdapter& adapter) {
  // A system socket takes read deadlines itself; protocol layers need the wrapper.
  if (dynamic_cast<nc::TcpConn*>(c.get()) == nullptr) c = net::deadline::NewConn(std::move(c));
  auto out = std::make_shared<Conn>(std::move(c), adapter.Addr());
  out->AppendToChains(adapter);
  return out;
}

constant::PacketConnPtr NewPacketConn(nc::PacketConnPtr pc, ProxyAdapter& adapter) {
  pc = net::packet::NewEnhancePacketConn(std::move(pc));
  if (dynamic_cast<nc::UdpConn*>(pc.get()) == nullptr) {
    pc = net::deadline::NewNetPacketConn(std::move(pc));
  }
  ResolveFunc resolve;
  std::shared_ptr<Base> owned;
  if (auto* base = dynamic_cast<Base*>(&adapter)) owned = base->weak_from_this().lock();
  if (owned) {
    resolve = [owned](context::ContextPtr ctx, constant::MetadataPtr m) {
      return owned->ResolveUDP(std::move(ctx), std::move(m));
    };
  } else {
    // An adapter not held by a shared pointer must outlive its connections.
    resolve = [&adapter](context::ContextPtr ctx, constant::MetadataPtr m) {
      return adapter.ResolveUDP(std::move(ctx), std::move(m));
    };
  }
  auto out = std::make_shared<PacketConn>(std::move(pc), adapter.Name(), adapter.Addr(),
                                          std::move(resolve));
  out->AppendToChains(adapter);
  return out;
}

}  // namespace tarsel::adapter::outbound
