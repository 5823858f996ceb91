// Resumption and 0-RTT, own client against own server in virtual time: a first connection
// leaves a ticket, a second resumes with it and sends its request in 0-RTT. Every refusal must
// still bring the request to the server, resent as 1-RTT.
#include <gtest/gtest.h>

#include "component/ca/tls_config.h"
#include "transport/quic/connection.h"
#include "transport/quic/connection_pair_for_test.h"

namespace tarsel::transport::quic {
namespace {

using EarlyData = Connection::EarlyData;
namespace srv = component::tls::server;

constexpr uint64_t kDecryptErrorClose = 0x100 + 51;

ConnectionConfig WithEarlyData(bool on) {
  ConnectionConfig c;
  c.early_data = on;
  return c;
}

ConnectionConfig WithSmallerStreamWindow() {
  ConnectionConfig c = WithEarlyData(true);
  c.stream_window = 1 << 20;
  return c;
}

struct Outcome {
  bool offered = false;  // the client could send 0-RTT
  EarlyData client = EarlyData::kNone;
  EarlyData server = EarlyData::kNone;
  bool resumed = false;
  bool marked = false;  // the server's stream says it got early data
  std::string received;
  std::string alpn;
  std::optional<CloseInfo> closed;
};

// One server identity (certificate and ticket keys, on a ticket clock the test moves) and one
// client session cache, for as many connections as a test makes.
class Resumption {
 public:
  Resumption() {
    tickets_ = std::make_shared<srv::SessionTickets>(std::chrono::hours(1), [offset = offset_] {
      return std::chrono::system_clock::now() + *offset;
    });
    client_tls_ = ConnectionPair::DefaultClientTls();
    client_tls_->NextProtos = {"test", "test2"};
    client_tls_->ClientSessionCache = component::ca::NewLRUClientSessionCache(4);
  }

  void AdvanceTicketClock(std::chrono::seconds by) { *offset_ += by; }
  std::optional<std::vector<uint8_t>> StoredSession() {
    return client_tls_->ClientSessionCache->Get("quic quic.test");
  }
  void StoreSession(std::vector<uint8_t> session) {
    client_tls_->ClientSessionCache->Put("quic quic.test", std::move(session));
  }

  // A full handshake that lasts until the client holds the server's new ticket.
  bool Connect(ConnectionConfig server_config) {
    ConnectionPair pair({}, server_config, client_tls_, {credential_, {"test"}, tickets_});
    auto before = StoredSession();
    return pair.RunUntil([&] {
      return pair.client()->HandshakeDone() && !pair.client()->Resumed() &&
             StoredSession() != before;
    });
  }

  // A client that asks for 0-RTT sends `request` on a new stream at once (or after the
  // handshake when it cannot) and waits until the server has read all of it.
  Outcome Request(ConnectionConfig server_config, std::vector<std::string> alpn,
                  const std::string& request) {
    ConnectionPair pair(WithEarlyData(true), server_config, client_tls_,
                        {credential_, std::move(alpn), tickets_});
    Outcome out;
    Connection* client = pair.client();
    out.offered = client->EarlyDataState() == EarlyData::kOffered;
    auto id = client->OpenStream(true);
    if (!id) {
      pair.RunUntil([&] { return client->HandshakeDone() || client->Closed(); });
      id = client->OpenStream(true);
    }
    if (id) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(request.data());
      EXPECT_FALSE(client->StreamWrite(*id, {bytes, request.size()}, true));
    }
    bool fin = false;
    pair.RunUntil([&] {
      if (client->Closed()) return true;
      Connection* server = pair.server();
      if (!server) return false;
      for (uint64_t sid : server->TakeReadableStreams()) {
        uint8_t buf[4096];
        for (;;) {
          auto n = server->StreamRead(sid, buf, &fin);
          if (!n || *n == 0) break;
          out.received.append(reinterpret_cast<char*>(buf), *n);
        }
        out.marked = server->StreamHasEarlyData(sid);
      }
      return fin && client->HandshakeDone();
    });
    out.client = client->EarlyDataState();
    out.server = pair.server() ? pair.server()->EarlyDataState() : EarlyData::kNone;
    out.resumed = client->HandshakeDone() && client->Resumed();
    out.alpn = client->HandshakeDone() ? client->Alpn() : "";
    out.closed = client->Closed();
    return out;
  }

 private:
  std::shared_ptr<std::chrono::seconds> offset_ = std::make_shared<std::chrono::seconds>(0);
  std::shared_ptr<srv::SessionTickets> tickets_;
  srv::Credential credential_ = TestCredential();
  component::ca::TLSConfigPtr client_tls_;
};

struct RefusalCase {
  const char* name;
  // Between the ticket's connection and the resuming one.
  std::function<void(Resumption&)> meanwhile;
  ConnectionConfig second_server;
  std::vector<std::string> second_alpn;
  bool resumed;
};

class EarlyDataRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST(EarlyDataTest, ResumedRequestArrivesIn0Rtt) {
  Resumption r;
  ASSERT_TRUE(r.Connect(WithEarlyData(true)));
  const Outcome out = r.Request(WithEarlyData(true), {"test"}, "GET /early");
  ASSERT_FALSE(out.closed) << out.closed->reason;
  EXPECT_TRUE(out.offered);
  EXPECT_TRUE(out.resumed);
  EXPECT_EQ(out.client, EarlyData::kAccepted);
  EXPECT_EQ(out.server, EarlyData::kAccepted);
  EXPECT_TRUE(out.marked);
  EXPECT_EQ(out.received, "GET /early");
}

// The same ticket twice: the second ClientHello may be a replay and gets no 0-RTT, though it
// still resumes.
TEST(EarlyDataTest, TicketCarriesEarlyDataOnce) {
  Resumption r;
  ASSERT_TRUE(r.Connect(WithEarlyData(true)));
  const auto ticket = r.StoredSession();
  ASSERT_TRUE(ticket);
  EXPECT_EQ(r.Request(WithEarlyData(true), {"test"}, "first").server, EarlyData::kAccepted);
  r.StoreSession(*ticket);
  const Outcome again = r.Request(WithEarlyData(true), {"test"}, "again");
  EXPECT_TRUE(again.offered);
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.client, EarlyData::kRejected);
  EXPECT_FALSE(again.marked);
  EXPECT_EQ(again.received, "again");
}

TEST_P(EarlyDataRefused, RequestIsResentAs1Rtt) {
  const RefusalCase& tc = GetParam();
  Resumption r;
  ASSERT_TRUE(r.Connect(WithEarlyData(true)));
  if (tc.meanwhile) tc.meanwhile(r);
  const Outcome out = r.Request(tc.second_server, tc.second_alpn, "GET /resent");
  ASSERT_FALSE(out.closed) << out.closed->reason;
  EXPECT_TRUE(out.offered);
  EXPECT_EQ(out.resumed, tc.resumed);
  EXPECT_EQ(out.client, EarlyData::kRejected);
  EXPECT_EQ(out.server, EarlyData::kNone);
  EXPECT_FALSE(out.marked);
  EXPECT_EQ(out.received, "GET /resent");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EarlyDataRefused,
    ::testing::Values(
        RefusalCase{"DisabledByServer", nullptr, WithEarlyData(false), {"test"}, true},
        // The ticket's limits were larger than the server's now (RFC 9000 section 7.4.1).
        RefusalCase{"LowerTransportParameters", nullptr, WithSmallerStreamWindow(), {"test"}, true},
        // The server now picks another application protocol than the ticket's.
        RefusalCase{"OtherAlpn", nullptr, WithEarlyData(true), {"test2"}, true},
        RefusalCase{"ExpiredTicket",
                    [](Resumption& r) { r.AdvanceTicketClock(std::chrono::hours(2)); },
                    WithEarlyData(true),
                    {"test"},
                    false},
        // The ClientHello claims a ticket age far from the server's: held back and replayed.
        RefusalCase{"AgeOutsideWindow",
                    [](Resumption& r) { r.AdvanceTicketClock(std::chrono::seconds(30)); },
                    WithEarlyData(true),
                    {"test"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A binder that does not match the ticket's PSK ends the handshake (RFC 8446 section 4.2.11).
TEST(EarlyDataTest, WrongBinderFailsHandshake) {
  Resumption r;
  ASSERT_TRUE(r.Connect(WithEarlyData(true)));
  auto session = r.StoredSession();
  ASSERT_TRUE(session);
  // The stored session starts with its suite (2 bytes) and the PSK's length byte.
  (*session)[3] ^= 0x01;
  r.StoreSession(*session);
  const Outcome out = r.Request(WithEarlyData(true), {"test"}, "GET /");
  ASSERT_TRUE(out.closed);
  EXPECT_TRUE(out.closed->by_peer);
  EXPECT_EQ(out.closed->code, kDecryptErrorClose);
  EXPECT_EQ(out.closed->reason, "tls: invalid PSK binder");
  EXPECT_TRUE(out.received.empty());
}

// Without early data asked for, a stored ticket still resumes the session (no certificate).
TEST(EarlyDataTest, ResumesWithout0Rtt) {
  Resumption r;
  ASSERT_TRUE(r.Connect(WithEarlyData(false)));
  const Outcome out = r.Request(WithEarlyData(false), {"test"}, "GET /late");
  EXPECT_FALSE(out.offered);  // the ticket allows no early data
  EXPECT_TRUE(out.resumed);
  EXPECT_EQ(out.client, EarlyData::kNone);
  EXPECT_EQ(out.received, "GET /late");
}

}  // namespace
}  // namespace tarsel::transport::quic
