#include "component/tls/server/session_tickets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarsel::component::tls::server {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Tickets on a clock the test moves.
struct Fixture {
  std::shared_ptr<std::chrono::seconds> offset = std::make_shared<std::chrono::seconds>(0);
  SessionTickets tickets{hours(1), [o = offset] { return std::chrono::system_clock::now() + *o; }};

  TicketState State() {
    TicketState s;
    s.suite = 0x1301;
    s.psk = Bytes(32, 7);
    s.issued_ms = tickets.NowMs();
    s.age_add = 12345;
    s.alpn = "h3";
    s.early_data = true;
    s.app_data = {1, 2, 3};
    return s;
  }
};

TEST(SessionTicketsTest, TicketOpensOnlyWhereItWasSealed) {
  Fixture f;
  const TicketState state = f.State();
  const Bytes ticket = f.tickets.Seal(state);
  auto opened = f.tickets.Open(ticket);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->suite, state.suite);
  EXPECT_EQ(opened->psk, state.psk);
  EXPECT_EQ(opened->issued_ms, state.issued_ms);
  EXPECT_EQ(opened->age_add, state.age_add);
  EXPECT_EQ(opened->alpn, "h3");
  EXPECT_TRUE(opened->early_data);
  EXPECT_EQ(opened->app_data, state.app_data);
  // The PSK is not readable from the ticket.
  EXPECT_EQ(std::search(ticket.begin(), ticket.end(), state.psk.begin(), state.psk.end()),
            ticket.end());

  // Every instance draws its own key: another server cannot open it.
  SessionTickets other;
  EXPECT_FALSE(other.Open(ticket));
  for (size_t at : {size_t{0}, size_t{5}, ticket.size() - 1}) {
    Bytes changed = ticket;
    changed[at] ^= 0x40;
    EXPECT_FALSE(f.tickets.Open(changed)) << "byte " << at;
  }
  EXPECT_FALSE(f.tickets.Open(std::span(ticket).first(20)));
}

TEST(SessionTicketsTest, TicketsLiveTheirLifetimeAcrossKeyRotation) {
  Fixture f;
  // Issued shortly before the key is replaced, good after it.
  *f.offset = minutes(50);
  const Bytes late = f.tickets.Seal(f.State());
  *f.offset = minutes(90);
  EXPECT_TRUE(f.tickets.Open(late));
  // A ticket sealed under the new key opens as well; one past its lifetime does not.
  const Bytes fresh = f.tickets.Seal(f.State());
  EXPECT_TRUE(f.tickets.Open(fresh));
  *f.offset = minutes(111);
  EXPECT_FALSE(f.tickets.Open(late));
  EXPECT_TRUE(f.tickets.Open(fresh));
}

TEST(SessionTicketsTest, EarlyDataOncePerTicket) {
  Fixture f;
  const Bytes a = f.tickets.Seal(f.State());
  const Bytes b = f.tickets.Seal(f.State());
  EXPECT_TRUE(f.tickets.FirstEarlyUse(a));
  EXPECT_FALSE(f.tickets.FirstEarlyUse(a));
  EXPECT_TRUE(f.tickets.FirstEarlyUse(b));
}

}  // namespace
}  // namespace tarsel::component::tls::server
