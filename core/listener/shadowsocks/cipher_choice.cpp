#include "listener/shadowsocks/cipher_choice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "transport/shadowsocks/method/method.h"
#include "transport/shadowsocks/ss2022/packet_conn.h"

namespace tarsel::listener::shadowsocks {

namespace {

constexpr std::array<std::string_view, 22> kAeadMethods = {"aes-128-gcm",
                                                           "aes-192-gcm",
                                                           "aes-256-gcm",
                                                           "chacha20-ietf-poly1305",
                                                           "xchacha20-ietf-poly1305",
                                                           "chacha8-ietf-poly1305",
                                                           "xchacha8-ietf-poly1305",
                                                           "rabbit128-poly1305",
                                                           "aes-128-ccm",
                                                           "aes-192-ccm",
                                                           "aes-256-ccm",
                                                           "aes-128-gcm-siv",
                                                           "aes-256-gcm-siv",
                                                           "aegis-128l",
                                                           "aegis-256",
                                                           "aez-384",
                                                           "deoxys-ii-256-128",
                                                           "lea-128-gcm",
                                                           "lea-192-gcm",
                                                           "lea-256-gcm",
                                                           "ascon128",
                                                           "ascon128a"};

constexpr std::array<std::string_view, 6> kMethods2022 = {
    "2022-blake3-aes-128-gcm",      "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
    "2022-blake3-chacha8-poly1305", "2022-blake3-aes-128-ccm", "2022-blake3-aes-256-ccm"};

template <size_t N>
bool Holds(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool IsDummy(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return upper == "DUMMY";
}

}  // namespace

Result<CipherChoice> ChooseCipher(std::string_view name, std::string_view password) {
  namespace ss = transport::shadowsocks;
  // A registry cipher gets a filter of accepted salts; only the AEAD ciphers fill it.
  auto salts = [] { return std::make_shared<ss::shadowaead::SaltFilter>(); };
  if (name == "none") return CipherChoice{nullptr, nullptr, true, nullptr};
  if (Holds(kMethods2022, name)) {
    // The 2022 service keeps its own salts, checked against the request's timestamp.
    auto method = ss::ss2022::Method::New(name, password);
    if (!method) return method.error();
    return CipherChoice{nullptr, std::make_shared<const ss::ss2022::Service>(*method), false,
                        nullptr};
  }
  if (Holds(kAeadMethods, name)) {
    auto method = ss::method::Method::New(name, password);
    if (!method) return method.error();
    return CipherChoice{(*method)->Cipher(), nullptr, false, salts()};
  }
  auto cipher = ss::core::PickCipher(name, {}, password);
  if (!cipher) return cipher.error();
  return CipherChoice{std::move(*cipher), nullptr, IsDummy(name), salts()};
}

common::net::conn::PacketConnPtr SealPackets(const CipherChoice& choice,
                                             common::net::conn::PacketConnPtr socket) {
  namespace ss = transport::shadowsocks;
  if (choice.service) {
    return std::make_shared<ss::ss2022::ServerPacketConn>(std::move(socket),
                                                          ss::ss2022::ServerCodec(choice.service));
  }
  if (choice.cipher) return choice.cipher->PacketConn(std::move(socket));
  return socket;
}

}  // namespace tarsel::listener::shadowsocks
