#include "transport/tuic/v5/token.h"

namespace tarsel::transport::tuic::v5 {

Result<Token> GenToken(const quic::Connection& conn, const Uuid& uuid, std::string_view password) {
  const std::string_view label(reinterpret_cast<const char*>(uuid.data()), uuid.size());
  Result<std::vector<uint8_t>> exported = conn.ExportKeyingMaterial(
      label, std::span(reinterpret_cast<const uint8_t*>(password.data()), password.size()),
      Token{}.size());
  if (!exported) return exported.error();
  Token t;
  std::copy_n(exported->begin(), t.size(), t.begin());
  return t;
}

}  // namespace tarsel::transport::tuic::v5
