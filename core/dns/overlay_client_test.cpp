// Overlay nameservers follow their registry: a client registered after a failed query serves
// the next one, a replaced adapter's removal keeps its successor, and the kinds stay apart.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"
#include "dns/overlay_client.h"
#include "dns/transform.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;

// The response code the upstream answered with, or the error text.
std::string Ask(const ClientPtr& c) {
  asio::io_context ioc;
  auto answer = common::net::conn::RunTask(ioc, [&]() -> asio::awaitable<Result<Message>> {
    co_return co_await c->ExchangeContext(
        Message::Query(5, "host.overlay.", component::dns::message::type::kA));
  }());
  if (!answer) return answer.error().text();
  return "rcode " + std::to_string(answer->header.rcode);
}

TEST(OverlayClient, NameserverEntriesBecomeOverlayClients) {
  NameServer easytier;
  easytier.Net = "easytier";
  easytier.Addr = "et-entry";
  NameServer tailscale;
  tailscale.Net = "tailscale";
  tailscale.Addr = "ts-entry";
  auto clients = transform({easytier, tailscale}, nullptr);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]->Address(), "easytier://et-entry");
  EXPECT_EQ(Ask(clients[0]), "proxy \"et-entry\" does not provide EasyTier DNS");
  EXPECT_EQ(clients[1]->Address(), "tailscale://ts-entry");
  auto remove = RegisterTailscaleDnsClient("ts-entry", *newRCodeClient("refused"));
  EXPECT_EQ(Ask(clients[1]), "rcode 5");
  remove();
}

TEST(OverlayClient, RegistrationAfterAFailedQueryServesTheNext) {
  auto nameserver = newEasyTierDNSClient("et-late");
  EXPECT_EQ(nameserver->Address(), "easytier://et-late");
  EXPECT_EQ(Ask(nameserver), "proxy \"et-late\" does not provide EasyTier DNS");

  auto remove = RegisterEasyTierDnsClient("et-late", *newRCodeClient("refused"));
  EXPECT_EQ(Ask(nameserver), "rcode 5");
  // The same name in the other kind's registry stays unanswered.
  EXPECT_EQ(Ask(newTailscaleDNSClient("et-late")),
            "proxy \"et-late\" does not provide Tailscale DNS");

  remove();
  remove();  // a second call is harmless
  EXPECT_EQ(Ask(nameserver), "proxy \"et-late\" does not provide EasyTier DNS");
}

TEST(OverlayClient, ClosingTheOldAdapterAfterItsSuccessorKeepsTheSuccessor) {
  auto nameserver = newTailscaleDNSClient("ts");
  auto remove_old = RegisterTailscaleDnsClient("ts", *newRCodeClient("refused"));
  auto remove_new = RegisterTailscaleDnsClient("ts", *newRCodeClient("name_error"));
  remove_old();
  EXPECT_EQ(Ask(nameserver), "rcode 3");
  remove_new();
  EXPECT_EQ(Ask(nameserver), "proxy \"ts\" does not provide Tailscale DNS");
}

}  // namespace
}  // namespace tarsel::dns
