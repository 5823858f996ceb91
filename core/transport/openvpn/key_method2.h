#pragma once
// Key method 2: the records both sides send inside the TLS session, and the derivation of the
// data-channel keys from their randoms (the TLS 1.0 PRF with OpenVPN's labels).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "transport/openvpn/data_channel.h"
#include "transport/openvpn/opcode.h"

namespace tarsel::transport::openvpn {

struct KeySource {
  std::array<uint8_t, 48> PreMaster{};
  std::array<uint8_t, 32> Random1{};
  std::array<uint8_t, 32> Random2{};
};

struct KeySource2 {
  KeySource Client;
  KeySource Server;
};

// Holds a password and the key randoms: never logged; its destructor wipes them.
struct KeyMethod2Record {
  KeySource2 Sources;
  std::string Options;
  std::string Username;
  std::string Password;
  std::string PeerInfo;
  ~KeyMethod2Record();
};

// Shared error values: both ask the caller to read more bytes and try again.
const Error& ErrKeyMethod2TooShort();
const Error& ErrStringTruncated();

Result<KeyMethod2Record> NewClientKeyMethod2Record(std::string options, std::string peer_info,
                                                   std::string username, std::string password);
Result<std::vector<uint8_t>> MarshalClient(const KeyMethod2Record* record);

struct RecordCompleteness {
  bool complete = false;
  size_t length = 0;
};
RecordCompleteness RecordComplete(Bytes data);

struct ParsedServerRecord {
  KeyMethod2Record record;
  size_t consumed = 0;
};
Result<ParsedServerRecord> ParseServerKeyMethod2RecordConsumed(Bytes data);

// The TLS 1.0 PRF: P_MD5 over the first half of the secret XOR P_SHA1 over the second.
void openvpnPRF(Bytes secret, std::string_view label, std::initializer_list<Bytes> seeds,
                std::span<uint8_t> out);

Result<KeyMaterial> DeriveClientKeyMaterial(size_t key_length, const KeySource2& sources,
                                            const SessionID& local, const SessionID& remote);

std::string InstallScriptOptionsString(std::string_view proto, std::string_view cipher,
                                       std::string_view auth, std::string_view comp_lzo);
std::string InstallScriptPeerInfo(std::string_view cipher,
                                  const std::vector<std::string>& data_ciphers,
                                  std::string_view comp_lzo,
                                  const std::map<std::string, std::string>& peer_info);

// Exposed for the fuzz target and tests.
void appendOpenVPNString(std::vector<uint8_t>& out, std::string_view s);
bool looksLikeFollowingTLSControl(Bytes rest);

}  // namespace tarsel::transport::openvpn
