#pragma once
// What the client and the server instance are both set up with: the chain of static keys, the
// XOR mode and the padding. Each instance loads them once, before its first handshake.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "transport/vless/encryption/errors.h"
#include "transport/vless/encryption/padding.h"
#include "transport/vless/encryption/static_keys.h"

namespace tarsel::transport::vless::encryption {

template <class Key>
class InstanceKeys {
 protected:
  // "already initialized" on a second call; `none` when no keys are given; else a key's or the
  // padding text's error. Nothing is kept unless all of it parses.
  Error LoadKeys(const std::vector<std::vector<uint8_t>>& keys,
                 Result<Key> (*parse)(std::span<const uint8_t>), const Error& none, int xor_mode,
                 std::string_view padding) {
    if (!keys_.empty()) return kAlreadyInitialized;
    Result<KeyChain<Key>> chain = ParseKeyChain(keys, parse, none);
    if (!chain) return chain.error();
    PaddingParams padding_params;
    if (Error err = ParsePadding(padding, padding_params)) return err;
    keys_ = std::move(chain->keys);
    relays_length_ = chain->relays_length;
    xor_mode_ = xor_mode;
    padding_ = std::move(padding_params);
    return {};
  }

  std::vector<Key> keys_;
  size_t relays_length_ = 0;
  int xor_mode_ = 0;
  PaddingParams padding_;
};

}  // namespace tarsel::transport::vless::encryption
