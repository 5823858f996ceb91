#pragma once
// The stream a version 3 client runs its camouflage handshake over. It hands the TLS client
// exactly the records the handshake server sent: the ShadowTLS server delivers the server's
// application-data records XORed with the session key and tagged by the server's rewrite chain,
// and this wrapper checks the tag and undoes the XOR. A tag that checks proves a ShadowTLS
// server that knows the password relayed the handshake ("authorized").
#include <array>
#include <optional>
#include <string>

#include "transport/layer/layer_conn.h"
#include "transport/shadowtls/hmac.h"
#include "transport/shadowtls/record.h"

namespace tarsel::transport::shadowtls {

class StreamWrapper final : public layer::LayerConn {
 public:
  StreamWrapper(conn::ConnPtr inner, std::string password)
      : LayerConn(std::move(inner)), password_(std::move(password)) {}

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

  bool IsTLS13() const { return is_tls13_; }
  bool Authorized() const { return authorized_; }
  const std::optional<std::array<uint8_t, 32>>& ServerRandom() const { return server_random_; }
  // The server's rewrite chain as it stands (none before the ServerHello).
  const std::optional<Hmac>& ReadHmac() const { return read_hmac_; }

  // Acts on one record as it arrives; the record becomes what the TLS client is handed.
  Error Take(Bytes& record);

 private:
  std::string password_;
  Bytes pending_;
  size_t pending_at_ = 0;
  std::optional<std::array<uint8_t, 32>> server_random_;
  std::optional<Hmac> read_hmac_;
  std::array<uint8_t, 32> read_hmac_key_{};
  bool is_tls13_ = false;
  bool authorized_ = false;
};

}  // namespace tarsel::transport::shadowtls
