#pragma once
// A tunnel for fuzz targets: every stream is closed at once, every datagram dropped.
#include "constant/tunnel.h"

namespace tarsel::listener::testing {

class RefusingTunnel final : public constant::Tunnel {
 public:
  void HandleTCPConn(common::net::conn::ConnPtr conn, constant::MetadataPtr) override {
    conn->Close();
  }
  void HandleUDPPacket(constant::UDPPacketPtr packet, constant::MetadataPtr) override {
    packet->Drop();
  }
  std::shared_ptr<constant::NatTable> NatTable() override { return nullptr; }
};

}  // namespace tarsel::listener::testing
