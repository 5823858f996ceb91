// The server's handshake messages from outside input: each parser on its own (the first byte
// picks it), then the whole handshake state machine fed as a server would answer.
#include <cstddef>
#include <cstdint>

#include "component/tls/handshake/client.h"
#include "component/tls/handshake/messages.h"

namespace hs = tarsel::component::tls::handshake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> body(data + 1, size - 1);
  switch (data[0] % 9) {
    case 0:
      (void)hs::ParseServerHello(body);
      break;
    case 1:
      (void)hs::ParseEncryptedExtensions(body);
      break;
    case 2:
      (void)hs::ParseCertificate(body, true);
      (void)hs::ParseCertificate(body, false);
      break;
    case 3:
      (void)hs::DecompressCertificate(body);
      break;
    case 4:
      (void)hs::ParseCertificateRequest(body);
      break;
    case 5:
      (void)hs::ParseCertificateVerify(body);
      break;
    case 6:
      (void)hs::ParseNewSessionTicket(body);
      (void)hs::ParseKeyUpdate(body);
      break;
    default: {
      // A client that has sent its hello takes the rest as the server's first flight, in
      // pieces of the sizes the input's bytes say.
      auto config = std::make_shared<tarsel::component::ca::TLSConfig>();
      config->ServerName = "example.com";
      config->InsecureSkipVerify = true;
      hs::ClientHandshake client(config, hs::DefaultHelloLayout());
      if (client.Start()) return 0;
      size_t at = 0;
      while (at < body.size()) {
        const size_t n = std::min<size_t>(body.size() - at, 1 + body[at] % 64);
        if (client.Provide(hs::Level::kInitial, body.subspan(at, n))) break;
        at += n;
      }
      break;
    }
  }
  return 0;
}
