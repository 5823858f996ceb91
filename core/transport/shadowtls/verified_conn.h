#pragma once
// The version 3 data stream: application-data records whose payload follows a 4-byte tag of a
// running HMAC chain per direction (each tag covers everything sent that way before it, earlier
// tags included). A record that fails its tag, or any record type but data and alert, ends the
// stream with an alert record sent back.
#include <optional>

#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/layer_conn.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {

class VerifiedConn final : public LayerConn {
 public:
  // `ignore` (client side) recognises records the handshake server sent late, until the first
  // record it does not recognise; `pending` is payload already taken off the wire.
  VerifiedConn(conn::ConnPtr inner, Hmac add, Hmac verify, std::optional<Hmac> ignore,
               Bytes pending = {});

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  // The next whole record; a read time-out keeps what came, so the next call continues it.
  conn::Task<Result<Bytes>> ReadRecord();
  size_t HandOut(std::span<uint8_t> p);

  Hmac hmac_add_;
  Hmac hmac_verify_;
  std::optional<Hmac> hmac_ignore_;
  Bytes pending_;
  size_t pending_at_ = 0;
  Bytes read_buffer_;
  size_t read_offset_ = 0;
};

}  // namespace tarsel::transport::shadowtls
