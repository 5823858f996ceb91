// Decoding what a DNS-over-QUIC server sent on a query's stream, and the client made from a
// nameserver entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/doq_client.h"
#include "dns/transform.h"

namespace tarsel::dns {
namespace {

std::vector<uint8_t> DoQFramed(const std::vector<uint8_t>& wire, size_t announced) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(announced >> 8),
                              static_cast<uint8_t>(announced)};
  out.insert(out.end(), wire.begin(), wire.end());
  return out;
}

TEST(DoQAnswer, DecodesTheAnnouncedBytesOrNamesWhatWentWrong) {
  Message reply = Message::Query(0, "www.doq.test.", component::dns::message::type::kA);
  reply.header.response = true;
  const std::vector<uint8_t> wire = *component::dns::message::Pack(reply);
  std::vector<uint8_t> with_trailer = DoQFramed(wire, wire.size());
  with_trailer.push_back(0xff);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string error;  // empty: the reply decodes
  };
  const Case cases[] = {
      {"whole", DoQFramed(wire, wire.size()), ""},
      {"bytes after the message are not read", with_trailer, ""},
      {"no length", {0x00}, "reading response length from 192.0.2.1:853: unexpected EOF"},
      {"zero length", {0x00, 0x00}, "received empty response from 192.0.2.1:853"},
      {"fewer bytes than announced", DoQFramed(wire, wire.size() + 1),
       "reading response from 192.0.2.1:853: unexpected EOF"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto answer = decodeDoQAnswer(tc.stream, "192.0.2.1:853");
    if (tc.error.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error().text();
      EXPECT_EQ(answer->question.front().name, "www.doq.test.");
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().text(), tc.error);
    }
  }
  auto garbage = decodeDoQAnswer(DoQFramed({1, 2, 3}, 3), "192.0.2.1:853");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().text().rfind("unpacking response from 192.0.2.1:853: ", 0), 0u)
      << garbage.error().text();
}

TEST(DoQClient, QuicNameserversBecomeDoQClientsThatDialNothingYet) {
  NameServer ns;
  ns.Net = "quic";
  ns.Addr = "dns.doq.test:853";
  ns.Params = {{"skip-cert-verify", "true"}};
  auto clients = transform({ns}, nullptr);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients.front()->Address(), "dns.doq.test:853");
  EXPECT_NE(std::dynamic_pointer_cast<dnsOverQUIC>(clients.front()), nullptr);
}

}  // namespace
}  // namespace tarsel::dns
