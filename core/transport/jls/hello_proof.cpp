#include "transport/jls/hello_proof.h"

#include <openssl/rand.h>

#include "component/tls/handshake/codes.h"
#include "transport/jls/seal.h"

namespace tarsel::transport::jls {

namespace hs = component::tls::handshake;

Error SealClientHello(hs::ClientHello& hello, const User& user) {
  if (!hello.OffersVersion(hs::version::kTls13))
    return Error::New("jls: client fingerprint does not support TLS 1.3");
  const Bytes message = hello.Marshal();
  auto auth = ClientHelloAuthData(message);
  if (!auth) return Errorf("jls: invalid client hello: %w", auth.error());
  const Bytes& drawn = hello.Draws().random;
  if (drawn.size() != kRandomSize) return Error::New("jls: invalid client random");
  auto fresh = [](std::span<uint8_t> out) -> Error {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
      return Error::New("jls: system random source failed");
    return {};
  };
  auto random = BuildFakeRandom(user.Username, user.Password,
                                std::span<const uint8_t>(drawn).first(kSeedSize), fresh, *auth);
  if (!random) return random.error();
  hello.SetRandom(std::move(*random));
  return {};
}

bool ServerHelloProves(const User& user, std::span<const uint8_t> server_hello) {
  if (server_hello.empty()) return false;
  auto auth = ServerHelloAuthData(server_hello);
  if (!auth) return false;
  return CheckFakeRandom(user.Username, user.Password, server_hello.subspan(6, kRandomSize), *auth);
}

const User* AuthenticateClientHello(const component::tls::server::ClientHelloInfo& hello,
                                    const std::vector<uint8_t>& message,
                                    const std::vector<User>& users,
                                    const std::string& server_name) {
  if (!server_name.empty() && hello.server_name != server_name) return nullptr;
  auto auth = ClientHelloAuthData(message);
  if (!auth) return nullptr;
  for (const User& user : users) {
    if (CheckFakeRandom(user.Username, user.Password, hello.random, *auth)) return &user;
  }
  return nullptr;
}

}  // namespace tarsel::transport::jls
