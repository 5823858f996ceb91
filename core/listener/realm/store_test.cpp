// The realm session store: names the default pattern takes, the life of a registration by the
// clock, bounded queues and attempts, and counts given back once.
#include "listener/realm/store.h"

#include <gtest/gtest.h>

#include "listener/realm/api.h"

namespace tarsel::listener::realm {
namespace {

using namespace std::chrono_literals;

TEST(RealmStore, DefaultPatternAndCustomOnes) {
  Store def("t", 0, 0, "", "");
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {{"a", true},
               {"a1-_b", true},
               {std::string(64, 'a'), true},
               {std::string(65, 'a'), false},
               {"-a", false},
               {"_a", false},
               {"a.b", false},
               {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(def.NameAccepted(c.name), c.accepted) << c.name;
  // Unanchored: a match anywhere in the name is enough.
  Store lower("t", 0, 0, "", "[a-z]");
  EXPECT_TRUE(lower.NameAccepted("ABCx.-"));
  EXPECT_FALSE(lower.NameAccepted("ABC"));
  EXPECT_EQ(Store::PatternError("["), "missing ]: [");
  EXPECT_FALSE(Store::PatternError(""));
  for (int i = 0; i < 20; ++i) {
    const std::string token = Store::RandToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
}

TEST(RealmStore, TokensAndAnEmptyRealmToken) {
  Store s("secret", 0, 0, "", "");
  EXPECT_TRUE(s.RealmTokenMatches("secret"));
  EXPECT_FALSE(s.RealmTokenMatches("secreT"));
  EXPECT_FALSE(s.RealmTokenMatches("secret2"));
  EXPECT_FALSE(s.RealmTokenMatches(""));
  Store none("", 0, 0, "", "");
  EXPECT_FALSE(none.RealmTokenMatches(""));
}

TEST(RealmStore, AnExpiredRegistrationHoldsItsNameUntilTheSweep) {
  Store s("t", 0, 1, "", "");
  std::string token;
  ASSERT_EQ(s.Register("r", {"192.0.2.1:1"}, "10.0.0.1", token), Store::RegisterOutcome::kOk);
  SessionPtr session = s.SessionByToken(token, "r");
  ASSERT_TRUE(session);
  EXPECT_FALSE(s.SessionByToken(token, "other"));
  const nc::Deadline later = nc::Clock::now() + kTtl + 1s;
  EXPECT_TRUE(s.ExpiredSessions(nc::Clock::now()).empty());
  ASSERT_EQ(s.ExpiredSessions(later).size(), 1u);
  // A renewal between collecting and removing keeps the session.
  EXPECT_TRUE(s.Renew(session, std::nullopt));
  EXPECT_FALSE(s.RemoveExpiredSession(session, nc::Clock::now()));
  std::string again;
  EXPECT_EQ(s.Register("r", {"192.0.2.1:1"}, "10.0.0.2", again), Store::RegisterOutcome::kTaken);
  EXPECT_EQ(s.Register("q", {"192.0.2.1:1"}, "10.0.0.1", again),
            Store::RegisterOutcome::kAddressLimit);
  EXPECT_TRUE(s.RemoveExpiredSession(session, later));
  // Removed twice (deregister racing the sweep): the count comes back once.
  s.RemoveSession(session);
  EXPECT_FALSE(s.RemoveExpiredSession(session, later));
  EXPECT_FALSE(s.SessionByToken(token, "r"));
  EXPECT_EQ(s.Register("r", {"192.0.2.1:1"}, "10.0.0.1", again), Store::RegisterOutcome::kOk);
  EXPECT_EQ(s.Register("q", {"192.0.2.1:1"}, "10.0.0.1", again),
            Store::RegisterOutcome::kAddressLimit);
}

TEST(RealmStore, QueuesAndAttemptsAreBounded) {
  Store s("t", 0, 0, "", "");
  std::string token;
  ASSERT_EQ(s.Register("r", {"192.0.2.1:1"}, "10.0.0.1", token), Store::RegisterOutcome::kOk);
  SessionPtr session = s.SessionByToken(token, "r");
  for (size_t i = 0; i < kMaxEvents; ++i)
    EXPECT_TRUE(s.SendEvent(session, Event{"punch", "{}"}));
  EXPECT_FALSE(s.SendEvent(session, Event{"punch", "{}"}));
  std::vector<std::shared_ptr<Pending>> attempts;
  for (size_t i = 0; i < kMaxPending; ++i) {
    attempts.push_back(s.RegisterPending(session, std::to_string(i)));
    EXPECT_TRUE(attempts.back());
  }
  EXPECT_FALSE(s.RegisterPending(session, "17th"));
  s.CancelPending(session, "3");
  EXPECT_TRUE(s.RegisterPending(session, "17th"));
  EXPECT_FALSE(s.RegisterPending(session, "17th")) << "a nonce already pending";
  EXPECT_TRUE(s.DeliverPending(session, "4", {"192.0.2.9:9"}));
  EXPECT_FALSE(s.DeliverPending(session, "4", {"192.0.2.9:9"})) << "answered once";
  s.RemoveSession(session);
  EXPECT_TRUE(attempts[5]->closed) << "the session's end closes its attempts";
  EXPECT_FALSE(s.SendEvent(session, Event{"heartbeat_ack", "{}"}));
}

TEST(RealmRequests, AddressesAndHexFields) {
  EXPECT_EQ(CheckAddresses({}), "at least one address required");
  EXPECT_EQ(CheckAddresses(std::vector<std::string>(9, "192.0.2.1:1")),
            "too many addresses (max 8)");
  for (const char* good : {"192.0.2.1:0", "[::1]:443", "[fe80::1%eth0]:65535", "1.2.3.4:0080"})
    EXPECT_FALSE(CheckAddresses({good})) << good;
  for (const char* bad : {"example.com:443", "192.0.2.1", "01.2.3.4:1", "1.2.3.4:65536",
                          "[1.2.3.4]:1", "::1:443", "[::1]:", "1.2.3.4:+1", "[fe80::1%]:1"})
    EXPECT_EQ(CheckAddresses({"192.0.2.1:1", bad}), std::string("invalid address: ") + bad);
  EXPECT_EQ(CheckHex("nonce", std::string(31, 'a'), 32), "nonce must be 32 hex characters");
  EXPECT_EQ(CheckHex("nonce", "g" + std::string(31, 'a'), 32), "nonce must be valid hex");
  EXPECT_FALSE(CheckHex("obfs", std::string(64, 'F'), 64));
}

}  // namespace
}  // namespace tarsel::listener::realm
