#pragma once
// The layer bases live with the connection interfaces in common (common wrappers use them too);
// protocol layers name them here beside the other helpers they share.
#include "common/net/conn/layer_conn.h"

namespace tarsel::transport::layer {

using common::net::conn::LayerConn;
using common::net::conn::LayerPacketConn;
using common::net::conn::PacketConnOverStream;

}  // namespace tarsel::transport::layer
