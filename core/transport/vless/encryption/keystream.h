#pragma once
// Keystream: AES-256 in counter mode, used to mask public-key bytes and record headers so that
// the stream looks random. Its key is the BLAKE3 derivation of the key bytes under "VLESS".
#include <cstdint>
#include <memory>
#include <span>

namespace tarsel::transport::vless::encryption {

class Keystream {
 public:
  Keystream(std::span<const uint8_t> key, std::span<const uint8_t, 16> iv);
  ~Keystream();
  Keystream(Keystream&&) noexcept;
  Keystream& operator=(Keystream&&) noexcept;

  // XORs the next p.size() keystream bytes into p; the stream continues from there.
  void Xor(std::span<uint8_t> p);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarsel::transport::vless::encryption
