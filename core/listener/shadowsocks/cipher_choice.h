#pragma once
// Which cipher a Shadowsocks listener serves for a configured name. The usual method names
// ("none", the AEAD methods, the 2022 methods) are matched exactly, letter case included;
// every other name goes to the cipher registry, which compares names case-insensitively and
// also knows the stream ciphers and "dummy".
#include <string_view>

#include "common/errors/result.h"
#include "common/net/conn/packet_conn.h"
#include "transport/shadowsocks/core/cipher.h"
#include "transport/shadowsocks/shadowaead/salt_filter.h"
#include "transport/shadowsocks/ss2022/service.h"

namespace tarsel::listener::shadowsocks {

struct CipherChoice {
  // Null when the bytes pass unchanged ("none") and for the 2022 methods.
  transport::shadowsocks::core::CipherPtr cipher;
  // The 2022 methods: the server's keys, users and recent salts.
  transport::shadowsocks::ss2022::ServicePtr service;
  // "none" and "dummy": anyone who reaches the port can use it as a relay.
  bool open_relay = false;
  // With `cipher`: the salts of the requests accepted, to refuse one sent again (AEAD ciphers).
  std::shared_ptr<transport::shadowsocks::shadowaead::SaltFilter> accepted_salts;
};

// "unknown method: <name>" for a method name this build does not provide (the AEAD and 2022
// methods on missing primitives); the registry's "cipher not supported" for a name it
// does not know.
Result<CipherChoice> ChooseCipher(std::string_view name, std::string_view password);

// The listener's UDP socket with the chosen encryption: plaintexts are the address and the
// payload.
common::net::conn::PacketConnPtr SealPackets(const CipherChoice& choice,
                                             common::net::conn::PacketConnPtr socket);

}  // namespace tarsel::listener::shadowsocks
