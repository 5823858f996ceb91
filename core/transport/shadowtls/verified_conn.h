#pragma once
// The version 3 data stream: application-data records whose payload follows a 4-byte tag of a
// running HMAC chain per direction (each tag covers everything sent that way before it, earlier
// tags included). A record that fails its tag, or any record type but data and alert, ends the
// stream with an alert record sent back.
#include <optional>

#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {

class VerifiedConn final : public layer::LayerConn {
 public:
  // `ignore` (client side) recognises records the handshake server sent late, until the first
  // record it does not recognise; `pending` is payload already taken off the wire.
  VerifiedConn(conn::ConnPtr inner, Hmac add, Hmac verify, std::optional<Hmac> ignore,
               Bytes pending = {});

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  size_t HandOut(std::span<uint8_t> p);

  Hmac hmac_add_;
  Hmac hmac_verify_;
  std::optional<Hmac> hmac_ignore_;
  Bytes pending_;
  size_t pending_at_ = 0;
  RecordReader records_;
};

}  // namespace tarsel::transport::shadowtls
