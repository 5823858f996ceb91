#pragma once
// The packet connection of the DNS adapter: each query written is answered by the engine's DNS
// service in a task of its own; answers wait in a one-entry queue until read, in the order
// their lookups finish, and seem to come from where the query was sent.
#include <memory>

#include "adapter/outbound/proxy_adapter.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::adapter::outbound {

// Queries longer than this are dropped; answers are truncated to it.
inline constexpr size_t kDnsPacketLimit = 2048;
// How long one lookup may take before a server-failure answer.
inline constexpr std::chrono::seconds kDnsAnswerTimeout{5};

common::net::conn::PacketConnPtr NewDnsPacketConn(common::net::conn::Executor ex);

}  // namespace tarsel::adapter::outbound
