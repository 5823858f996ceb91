// JLS inside the QUIC handshake, own client and own server in virtual time: a client that
// proves a user is answered and named; anyone else is refused before the server sends a single
// datagram; a JLS client takes no server that cannot prove the user back.
#include "transport/shadowquic/jls_quic.h"

#include <gtest/gtest.h>

#include <optional>

#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::shadowquic {
namespace {

using quic::Connection;
using quic::ConnectionConfig;
using quic::ConnectionPair;

// What one handshake attempt left behind, copied out so that it can be checked after the
// connection pair is gone.
struct JlsQuicRun {
  bool established = false;
  bool refused = false;
  std::string server_user;
  size_t datagrams_to_client = 0;
  std::string client_close;
};

// Runs one handshake to its end. Without a client user the client sends a ClientHello with no
// proof; a null check gives a server that knows nothing of JLS.
JlsQuicRun RunJlsQuicPair(std::optional<jls::User> client_user,
                          decltype(Connection::ServerTls::check_hello) check) {
  JlsQuicRun run;
  ConnectionConfig client_config;
  if (client_user) client_config.hello_proof = NewJlsHelloProof(*client_user);
  Connection::ServerTls server_tls{quic::TestCredential(), {"test"}, nullptr, std::move(check)};
  // The callback counts through this pointer. It stays valid because the result is declared before
  // the pair and so outlives it.
  size_t* to_client = &run.datagrams_to_client;
  ConnectionPair pair(client_config, ConnectionConfig{}, ConnectionPair::DefaultClientTls(),
                      server_tls, [to_client](size_t, bool to_server) {
                        if (!to_server) ++*to_client;
                        return false;
                      });
  pair.RunUntil(
      [&] {
        // The server side can still be null while the run goes on, hence the test before each use.
        // Closing on either side also ends the run, and the time limit covers a client that gets
        // no answer.
        return (pair.client()->HandshakeDone() && pair.server() &&
                pair.server()->HandshakeDone()) ||
               pair.client()->Closed() || (pair.server() && pair.server()->Closed());
      },
      std::chrono::seconds(5));
  run.established = pair.client()->HandshakeDone() && pair.server()->HandshakeDone();
  run.refused = pair.server() && pair.server()->Refused();
  if (pair.server()) run.server_user = pair.server()->PeerUser();
  if (pair.client()->Closed()) run.client_close = pair.client()->Closed()->reason;
  return run;
}

TEST(ShadowQuicJls, OnlyAProvenUserIsAnswered) {
  // Alice is second, so accepting her shows that the search goes on past the first user.
  const std::vector<jls::User> users = {{"bob", "bob-secret"}, {"alice", "alice-secret"}};
  struct Case {
    const char* name;
    std::optional<jls::User> client;
    std::string server_name;
    bool answered;
  };
  // The refused cases change one thing each. The wrong password is bob's and the unknown user has
  // alice's, so name and password must both match the same entry. An empty server name switches
  // that comparison off.
  const Case cases[] = {
      {"second user proves itself", jls::User{"alice", "alice-secret"}, "quic.test", true},
      {"any server name", jls::User{"bob", "bob-secret"}, "", true},
      {"wrong password", jls::User{"alice", "bob-secret"}, "quic.test", false},
      {"unknown user", jls::User{"eve", "alice-secret"}, "quic.test", false},
      {"other server name", jls::User{"alice", "alice-secret"}, "other.test", false},
      {"plain QUIC client", std::nullopt, "quic.test", false},
  };
  for (const Case& c : cases) {
    const JlsQuicRun run = RunJlsQuicPair(c.client, NewJlsHelloCheck(users, c.server_name));
    EXPECT_EQ(run.established, c.answered) << c.name;
    // Each attempt must end clearly one way: a handshake that merely stalls, neither established
    // nor refused, fails here.
    EXPECT_EQ(run.refused, !c.answered) << c.name;
    if (c.answered) {
      EXPECT_EQ(run.server_user, c.client->Username) << c.name;
    } else {
      EXPECT_EQ(run.datagrams_to_client, 0u) << c.name;
    }
  }
}

// The null check makes an ordinary TLS server that answers without sealing, so the refusal has to
// come from the client.
TEST(ShadowQuicJls, ClientTakesNoServerWithoutProof) {
  const JlsQuicRun run = RunJlsQuicPair(jls::User{"alice", "alice-secret"}, nullptr);
  EXPECT_FALSE(run.established);
  // Searches for the text inside the close reason, so other words around it do not matter.
  EXPECT_NE(run.client_close.find("tls: jls authentication failed"), std::string::npos)
      << run.client_close;
}

}  // namespace
}  // namespace tarsel::transport::shadowquic
