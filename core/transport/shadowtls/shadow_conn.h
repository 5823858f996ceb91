#pragma once
// The version 2 data stream: every write leaves as application-data records of at most 16,384
// bytes, and reads hand out record bodies as they arrive, straight into the caller's buffer.
#include <array>
#include <optional>

#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {

class ShadowConn final : public layer::LayerConn {
 public:
  // `first_tag` (the client's 8-byte tag) goes in front of the first write; `prefix` (the
  // server's first client payload) is what the first reads return.
  ShadowConn(conn::ConnPtr inner, std::optional<std::array<uint8_t, 8>> first_tag = std::nullopt,
             Bytes prefix = {});

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  // Sends `d` as records; the count is of bytes of `d` sent in whole records.
  conn::Task<conn::IoResult> WriteRecords(std::span<const uint8_t> d);

  std::optional<std::array<uint8_t, 8>> first_tag_;
  Bytes prefix_;
  size_t prefix_at_ = 0;
  size_t read_remaining_ = 0;
  std::array<uint8_t, kHeaderSize> read_header_{};
  size_t read_header_offset_ = 0;
};

}  // namespace tarsel::transport::shadowtls
