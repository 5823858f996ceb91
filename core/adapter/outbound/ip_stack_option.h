#pragma once
// "ip-stack" of the VPN outbounds: which user-space stack carries the tunnel and its TCP
// congestion control.
#include <string>

#include "common/errors/errors.h"
#include "common/structure/fields.h"
#include "netstack/congestion.h"
#include "netstack/tcp_connection.h"

namespace tarsel::adapter::outbound {

struct IPStackOption {
  std::string Mode;
  std::string CongestionController;
  static const common::structure::FieldTable& StructureFields();

  // Lower-cases both; an empty mode becomes "auto".
  void normalize();
  // Called on the normalised record.
  Error validate() const;

  // What the stack's TCP runs, for the normalised record: only the compact stack ("mips")
  // follows "congestion-controller" (empty: CUBIC); the general one runs CUBIC always.
  netstack::CongestionControl StackCongestion() const;
  // The compact stack probes idle TCP connections after 15 s, every 15 s, 9 times; the general
  // one does not.
  netstack::TcpSettings::KeepAlive StackKeepAlive() const;
  // The compact stack refuses an MTU below 1280, the least IPv6 allows, when it carries an IPv6
  // address.
  Error CheckMtu(int mtu, bool has_ipv6) const;
};

}  // namespace tarsel::adapter::outbound
