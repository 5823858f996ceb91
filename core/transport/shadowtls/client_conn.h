#pragma once
// The version 2 client stream. Its first write carries the 8-byte tag of everything the server
// relayed from the camouflage site; records the site sent after its handshake (session tickets)
// may still arrive before the server's data, so reads drop every record the site's session keys
// open, and count it into the tag while that is not yet sent, until the first record they do
// not open. From there on reads and writes are those of a ShadowConn.
#include <memory>
#include <mutex>

#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/client.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"
#include "transport/shadowtls/shadow_conn.h"

namespace tarsel::transport::shadowtls {

class ClientConn final : public layer::LayerConn {
 public:
  // `received` has absorbed every byte read from the server during the handshake.
  ClientConn(conn::ConnPtr inner, Hmac received, CamouflageSession session);

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;

 private:
  // Takes records until one the site's keys do not open; its body becomes pending_.
  conn::Task<Error> SkipSiteRecords();

  Bytes unread_;
  // The raw connection behind what the handshake's client read past its end.
  conn::ConnPtr source_;
  std::shared_ptr<ShadowConn> data_;
  std::mutex mu_;
  // Until the first write; guarded by mu_ (a read may absorb a site record meanwhile).
  std::optional<Hmac> received_;
  // Until the first record that is not the site's.
  std::function<bool(std::span<const uint8_t>)> is_site_record_;
  RecordReader records_;
  Bytes pending_;
  size_t pending_at_ = 0;
};

}  // namespace tarsel::transport::shadowtls
