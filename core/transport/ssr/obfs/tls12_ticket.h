#pragma once
// tls1.2_ticket_auth (and tls1.2_ticket_fastauth, the same layer): the connection looks like a
// TLS 1.2 session resumed with a ticket. The ClientHello and the server's answer carry digests
// keyed with the proxy's key and a client id; afterwards the bytes travel in application-data
// records. No TLS cryptography takes place.
#include <array>
#include <string>

#include "transport/ssr/obfs/obfs.h"

namespace tarsel::transport::ssr::obfs {

// "tls1.2_ticket_auth too short data", "... hmac verifying failed", "... incorrect magic
// number", and the refusal of a write before the handshake that no record can hold.
extern const Error kTicketTooShort;
extern const Error kTicketHmacFailed;
extern const Error kTicketBadMagic;
extern const Error kTicketWriteTooLarge;

class TLS12Ticket final : public Obfs {
 public:
  explicit TLS12Ticket(Base base);
  conn::ConnPtr StreamConn(conn::ConnPtr c) const override;

  // The first 10 bytes of HMAC-SHA1 keyed with the key and the client id.
  std::array<uint8_t, 10> Hmac10(std::span<const uint8_t> data) const;
  // The server name of one connection: empty when the parameter (or the server address) ends
  // in a digit, else one of its comma-separated names.
  std::string PickHost() const;
  std::vector<uint8_t> ClientHello(const std::string& host, size_t ticket_size) const;
  // ChangeCipherSpec and Finished.
  std::vector<uint8_t> FinishingFlight() const;
  // Whether a server's first answer carries both digests.
  Error CheckServerHello(std::span<const uint8_t> reply) const;
  const std::array<uint8_t, 32>& ClientID() const { return client_id_; }

 private:
  Base base_;
  std::array<uint8_t, 32> client_id_{};
};

}  // namespace tarsel::transport::ssr::obfs
