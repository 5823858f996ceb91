#pragma once
// The tunnel a TLSMirror listener with connection enrolment hands its clients' streams to: a
// stream to port 80 of the listener's control host is the enrollment control service's; every
// other stream and every datagram goes on to the listener's tunnel unchanged.
#include <memory>
#include <string>

#include "constant/tunnel.h"
#include "listener/config/tlsmirror.h"

namespace tarsel::listener::security {

class TLSMirrorEnrollmentTunnel final : public constant::Tunnel {
 public:
  TLSMirrorEnrollmentTunnel(std::shared_ptr<constant::Tunnel> inner, std::string primary_key,
                            std::string control_host)
      : inner_(std::move(inner)),
        primary_key_(std::move(primary_key)),
        control_host_(std::move(control_host)) {}

  // TCP to port 80 of the control host, in any letter case.
  bool IsControlConnection(const constant::Metadata& metadata) const;

  void HandleTCPConn(common::net::conn::ConnPtr conn, constant::MetadataPtr metadata) override;
  void HandleUDPPacket(constant::UDPPacketPtr packet, constant::MetadataPtr metadata) override {
    inner_->HandleUDPPacket(std::move(packet), std::move(metadata));
  }
  std::shared_ptr<constant::NatTable> NatTable() override { return inner_->NatTable(); }

 private:
  std::shared_ptr<constant::Tunnel> inner_;
  std::string primary_key_;
  std::string control_host_;
};

// The enrollment tunnel over `tunnel` when the block has "connection-enrolment" and a good
// primary key, else `tunnel` itself (a bad key then fails every handshake instead).
std::shared_ptr<constant::Tunnel> WrapTLSMirrorTunnel(const config::TLSMirror& c,
                                                      std::shared_ptr<constant::Tunnel> tunnel);

}  // namespace tarsel::listener::security
