#pragma once
// Connection enrollment: a TLSMirror client asks, over a second proxied connection to a
// pseudo host of the server, whether the session it just mirrored is one the server relays.
// The server registers every relayed session under a key of its primary key and the session's
// two randoms; its control service answers the client's question over HTTP/2 in clear text.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "constant/context_fwd.h"
#include "transport/tlsmirror/config.h"
#include "transport/tlsmirror/keys.h"

namespace tarsel::transport::tlsmirror {

inline constexpr std::string_view kControlHostSuffix = ".tlsmirror-controlconnection.v2fly.arpa";
inline constexpr uint16_t kControlPort = 80;
// The most request body the control service reads (a request is 86 bytes).
inline constexpr size_t kMaxEnrollmentBody = 4096;

// RFC 4648 base32 with the extended-hex alphabet in lower case, no padding.
std::string LowerBase32Hex(std::span<const uint8_t> bytes);

// The control host of a primary key: 26 base32 characters of the server identifier and the
// fixed suffix.
Result<std::string> ServerIdentifierHost(std::span<const uint8_t> primary_key);

// The sessions relayed for one primary key; one registry per key in the process.
class EnrollmentProcessor {
 public:
  static std::shared_ptr<EnrollmentProcessor> For(const PrimaryKey& primary_key);
  explicit EnrollmentProcessor(const PrimaryKey& primary_key) : primary_key_(primary_key) {}

  // Registers a session; the returned function takes it out again. "tlsmirror: enrollment
  // connection already exists" for a session whose randoms are registered already.
  Result<std::function<void()>> Add(std::span<const uint8_t, 32> client_random,
                                    std::span<const uint8_t, 32> server_random);
  // Whether the session of these randoms is registered; both must be 32 bytes.
  Result<bool> Verify(std::span<const uint8_t> client_random,
                      std::span<const uint8_t> server_random) const;

 private:
  using RequestKey = std::array<uint8_t, 16>;
  Result<RequestKey> KeyOf(std::span<const uint8_t, 32> client_random,
                           std::span<const uint8_t, 32> server_random) const;

  PrimaryKey primary_key_;
  mutable std::mutex mu_;
  std::set<RequestKey> active_;
};

// The answer of the control service to one request body.
struct EnrollmentAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};
EnrollmentAnswer AnswerEnrollmentRequest(const EnrollmentProcessor& processor,
                                         std::span<const uint8_t> body);

// Serves one control connection (HTTP/2 with prior knowledge) until it ends or `ctx` ends; a
// bad primary key closes it and is returned.
common::net::conn::Task<Error> ServeEnrollmentControlConnection(context::ContextPtr ctx,
                                                                common::net::conn::ConnPtr c,
                                                                std::string primary_key);

// The client's confirmation of the session with these randoms, within 30 s of `ctx`, through
// the enrollment dialer of `config`. Fails with "tlsmirror: connection enrollment failed" when
// the server does not know the session.
common::net::conn::Task<Error> VerifyConnectionEnrollment(context::ContextPtr ctx,
                                                          const Config& config,
                                                          const PrimaryKey& primary_key,
                                                          const HandshakeRandom& client_random,
                                                          const HandshakeRandom& server_random);

}  // namespace tarsel::transport::tlsmirror
