#pragma once
// The "hysteria2" entries of the "listeners" section: a Hysteria2 server on every address of
// the entry.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "listener/config/shadowsocks_server.h"
#include "listener/hysteria2/listener.h"
#include "listener/inbound/base.h"
#include "listener/inbound/server_entry.h"

namespace tarsel::listener::inbound {

// "certificate" and "private-key" are required.
struct Hysteria2Option : hysteria2::Hysteria2Keys {
  BaseOption Base;
  static const common::structure::FieldTable& StructureFields();
};
void to_json(Json& j, const Hysteria2Option& o);

using Hysteria2 =
    ServerEntry<hysteria2::Listener, hysteria2::Hysteria2Server, hysteria2::NewListener>;

Result<std::shared_ptr<constant::InboundListener>> NewHysteria2(Hysteria2Option option);

}  // namespace tarsel::listener::inbound
