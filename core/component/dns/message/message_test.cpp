/*
 * Checks the DNS message codec without a network, by packing messages, unpacking hand-written
 * bytes and comparing the printed text. FullReply builds one message that both the round-trip and
 * the text tests use, so a change to its records or their order affects both. The malformed cases
 * start from an otherwise well-formed message and spoil one thing, so that a refusal points at a
 * single rule. Expected bytes and offsets are worked out by hand from the DNS wire layout, where
 * the header takes 12 bytes and the first question starts at offset 12.
 */
#include "component/dns/message/message.h"

#include <gtest/gtest.h>

#include "component/dns/message/edns.h"

namespace tarsel::component::dns::message {
namespace {

using boost::asio::ip::make_address_v4;
using boost::asio::ip::make_address_v6;

// Taking int lets callers mix numbers and character literals in one list without narrowing errors.
// Each value is cut to its low eight bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A reply that carries every kind of record the codec models.
Message FullReply() {
  // The id 0x1234 prints as 4660 in the text test, and the tests index the answers by position, so
  // new records belong at the end of their section.
  Message m = Message::Query(0x1234, "www.example.com", type::kA);
  m.header.response = true;
  m.header.recursion_available = true;
  m.answer.push_back(MakeRecord("www.example.com.", 300, CNAME{"web.example.com."}));
  m.answer.push_back(MakeRecord("web.example.com.", 60, A{make_address_v4("192.0.2.1")}));
  m.answer.push_back(MakeRecord("web.example.com.", 60, AAAA{make_address_v6("2001:db8::1")}));
  m.answer.push_back(MakeRecord("example.com.", 60, MX{10, "mail.example.com."}));
  m.answer.push_back(MakeRecord("example.com.", 60, TXT{{"v=spf1 -all", "a \"q\"\\"}}));
  m.answer.push_back(MakeRecord("1.2.0.192.in-addr.arpa.", 60, PTR{"web.example.com."}));
  m.answer.push_back(MakeRecord("_sip._udp.example.com.", 60, SRV{1, 2, 5060, "sip.example.com."}));
  SVCB https{1,
             ".",
             {MakeSvcAlpn({"h2", "h3"}), MakeSvcPort(443), MakeSvcEch(Bytes({1, 2, 3})),
              MakeSvcIpv4Hint({make_address_v4("192.0.2.1")}),
              MakeSvcIpv6Hint({make_address_v6("2001:db8::1")})}};
  ResourceRecord https_rr = MakeRecord("example.com.", 60, https);
  // SVCB and HTTPS records share one data type, so the HTTPS type has to be set by hand.
  https_rr.rrtype = type::kHTTPS;
  m.answer.push_back(https_rr);
  m.ns.push_back(MakeRecord("example.com.", 3600, NS{"ns1.example.com."}));
  m.ns.push_back(MakeRecord("example.com.", 3600,
                            SOA{"ns1.example.com.", "hostmaster.example.com.", 1, 2, 3, 4, 5}));
  ResourceRecord unknown;
  unknown.name = "example.com.";
  unknown.rrtype = 999;
  unknown.ttl = 5;
  // Type 999 has no decoder, so its data must come back from Unpack as the same raw bytes.
  unknown.data = RawRdata{Bytes({0xde, 0xad})};
  m.extra.push_back(unknown);
  SetEdns0(m, 1232, true);
  // Only the data is replaced. The UDP size and the DO flag sit in the record's class and TTL, so
  // they stay as SetEdns0 wrote them. The address has no bits set beyond its 24-bit prefix, since
  // those would be lost on the wire and the round trip would not compare equal.
  FindOpt(m)->data = OPT{{MakeClientSubnetOption({1, 24, 0, make_address_v4("10.1.2.0")})}};
  return m;
}

TEST(MessageTest, RoundTripsEveryRecordKindWithAndWithoutCompression) {
  const Message m = FullReply();
  auto compressed = Pack(m, true);
  auto plain = Pack(m, false);
  ASSERT_TRUE(compressed.ok()) << compressed.error().text();
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  // The message repeats example.com in many owners, so a compressed form that is not smaller would
  // mean that no pointers were written.
  EXPECT_LT(compressed->size(), plain->size());
  for (const auto* wire : {&*compressed, &*plain}) {
    auto back = Unpack(*wire);
    ASSERT_TRUE(back.ok()) << back.error().text();
    // Whole messages are compared, so both forms must give back the same names, flags, sections
    // and record order.
    EXPECT_EQ(*back, m);
  }
}

TEST(MessageTest, CompressesOwnerNamesButNotSrvOrSvcbTargets) {
  Message m = Message::Query(1, "example.com", type::kSRV);
  m.answer.push_back(MakeRecord("example.com.", 1, SRV{0, 0, 1, "example.com."}));
  auto wire = Pack(m);
  ASSERT_TRUE(wire.ok());
  // header 12 + question name 13 + 4; answer owner is a 2-byte pointer to offset 12.
  ASSERT_GE(wire->size(), 31u);
  // A byte with its two top bits set starts a compression pointer, and the remaining 14 bits are
  // the offset: 0xc0 0x0c points to 12, where the question name begins.
  EXPECT_EQ((*wire)[29], 0xc0);
  EXPECT_EQ((*wire)[30], 12);
  // The SRV target is written out in full at the end.
  const std::vector<uint8_t> tail =
      Bytes({7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0});
  // The name takes 13 bytes: 1 + 7 for "example", 1 + 3 for "com" and the final zero. A pointer in
  // its place would have taken two.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), wire->end() - 13));
}

TEST(MessageTest, ReadsPointersAndEscapesNames) {
  // Question "a\.b.c" (a label holding a dot) and a record owned by a pointer to it.
  auto wire = Bytes({0,    1,   0x81, 0x80, 0, 1,   0, 1, 0, 0, 0, 0,  //
                     3,    'a', '.',  'b',  1, 'c', 0, 0, 1, 0, 1,     //
                     0xc0, 12,  0,    1,    0, 1,   0, 0, 0, 9, 0, 4, 1, 2, 3, 4});
  auto m = Unpack(wire);
  ASSERT_TRUE(m.ok()) << m.error().text();
  // The first label is the three bytes a, dot, b. Its inner dot is escaped so that the text cannot
  // be confused with two labels.
  EXPECT_EQ(m->question[0].name, "a\\.b.c.");
  EXPECT_EQ(m->answer[0].name, "a\\.b.c.");
  EXPECT_EQ(m->answer[0].String(), "a\\.b.c.\t9\tIN\tA\t1.2.3.4");
  // And it packs back to the same label bytes.
  auto again = Pack(*m);
  ASSERT_TRUE(again.ok());
  // Equal bytes show that the escaped dot stayed inside its label and that the repeated owner
  // became a pointer to offset 12 again.
  EXPECT_EQ(*again, wire);
}

TEST(MessageTest, RefusesBadInput) {
  // The header announces one question and nothing else, so each tail below starts at offset 12.
  const std::vector<uint8_t> header_only = Bytes({0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
  };
  // The pointer cases rely on that offset. 0xc0 12 at offset 12 names itself, 0xc0 14 names the
  // bytes just after it, and in the loop a label at 12 is followed by a pointer at 14 back to 12,
  // which would repeat the label forever. The byte 0x40 has 01 as its top bits, which is neither a
  // plain label nor a pointer.
  const Case cases[] = {
      {"missing question", {}},
      {"label past end", {5, 'a', 'b'}},
      {"pointer to itself", {0xc0, 12, 0, 1, 0, 1}},
      {"pointer forwards", {0xc0, 14, 0, 1, 0, 1}},
      {"two pointers in a loop", {1, 'a', 0xc0, 12, 0, 1, 0, 1}},
      {"reserved label type", {0x40, 0, 1, 0, 1}},
      {"question cut short", {0, 0, 1}},
  };
  // A record whose TTL is cut short while two bytes remain for the length field.
  const std::vector<uint8_t> ttl_cut = Bytes({0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  //
                                              0, 0, 1, 0, 1, 0, 0, 0});
  // After the root owner, the type and the class, only three of the four TTL bytes are left.
  EXPECT_FALSE(Unpack(ttl_cut).ok());
  for (const auto& c : cases) {
    auto wire = header_only;
    wire.insert(wire.end(), c.tail.begin(), c.tail.end());
    auto m = Unpack(wire);
    EXPECT_FALSE(m.ok()) << c.what;
  }
  // A name of more than 255 bytes made of backward pointers to long labels.
  std::vector<uint8_t> long_name = Bytes({0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  // Each label is at its legal limit of 63 bytes, so only the total is wrong: five times 64 bytes
  // plus the final zero makes 321.
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'x');
  }
  // The root byte, type and class complete the question, so the refusal cannot come from missing
  // bytes.
  long_name.insert(long_name.end(), {0, 0, 1, 0, 1});
  EXPECT_FALSE(Unpack(long_name).ok());
}

TEST(MessageTest, RefusesRecordDataThatDoesNotMatchItsLength) {
  Message m = Message::Query(1, "x", type::kA);
  m.answer.push_back(MakeRecord("x.", 1, MX{1, "y."}));
  auto wire = Pack(m);
  ASSERT_TRUE(wire.ok());
  struct Case {
    const char* what;
    int delta;  // change of the rdata length field
  };
  // The true length is 5. With 4 the name ends one byte beyond the record data, while 6 and 45 ask
  // for more bytes than the message has left.
  for (const Case& c : {Case{"one short", -1}, Case{"one long", 1}, Case{"past end", 40}}) {
    auto bad = *wire;
    size_t length_at = bad.size() - 7;  // MX data: 2 + name "y." (3 bytes) + length field
    bad[length_at + 1] = static_cast<uint8_t>(bad[length_at + 1] + c.delta);
    EXPECT_FALSE(Unpack(bad).ok()) << c.what;
  }
  // An A record of 3 bytes.
  auto a = Bytes(
      {0, 1, 0x80, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'x', 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 3, 1, 2, 3});
  // The three bytes are all present, so it is the fixed size of an IPv4 address that is violated,
  // not the end of the message.
  EXPECT_FALSE(Unpack(a).ok());
}

TEST(MessageTest, PackRefusesWhatCannotBeWritten) {
  struct Case {
    const char* what;
    Message msg;
  };
  // 64 bytes is one more than a label may have, and the 256-byte TXT string below is one more than
  // its length byte can express.
  Message long_label = Message::Query(1, std::string(64, 'a') + ".com", type::kA);
  Message empty_label = Message::Query(1, "a..com", type::kA);
  Message long_txt = Message::Query(1, "a", type::kTXT);
  long_txt.answer.push_back(MakeRecord("a.", 1, TXT{{std::string(256, 't')}}));
  Message mismatched = Message::Query(1, "a", type::kA);
  ResourceRecord rr = MakeRecord("a.", 1, CNAME{"b."});
  // The data still holds a CNAME, so the record's type and its data now disagree.
  rr.rrtype = type::kA;
  mismatched.answer.push_back(rr);
  Message ext_rcode = Message::Query(1, "a", type::kA);
  // The value 16 needs a fifth bit, and without an OPT record there is nowhere to put it.
  ext_rcode.header.rcode = rcode::kBadVers;
  for (const auto& c : {Case{"label over 63", long_label}, Case{"empty label", empty_label},
                        Case{"TXT over 255", long_txt}, Case{"type mismatch", mismatched},
                        Case{"extended rcode without OPT", ext_rcode}}) {
    EXPECT_FALSE(Pack(c.msg).ok()) << c.what;
  }
}

TEST(MessageTest, ExtendedRcodeTravelsInOpt) {
  Message m = Message::Query(7, "a", type::kA);
  SetEdns0(m, 4096, false);
  m.header.rcode = rcode::kBadVers;
  auto wire = Pack(m);
  ASSERT_TRUE(wire.ok());
  auto back = Unpack(*wire);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->header.rcode, rcode::kBadVers);
  // 16 is split into 0 for the four header bits and 1 for the extended part in the OPT record.
  EXPECT_EQ(OptExtendedRcode(*FindOpt(*back)), 1);
}

TEST(MessageTest, TruncateKeepsWhatFitsAndTheOptRecord) {
  Message m = Message::Query(1, "many.example", type::kA);
  m.header.response = true;
  // A hundred answers of 16 bytes are far above 512 but well below 4096, so the same message
  // serves both the untouched and the cut case.
  for (int i = 0; i < 100; ++i) {
    m.answer.push_back(
        MakeRecord("many.example.", 60, A{boost::asio::ip::address_v4(static_cast<uint32_t>(i))}));
  }
  m.extra.push_back(MakeRecord("extra.example.", 60, A{make_address_v4("192.0.2.9")}));
  SetEdns0(m, 1232, false);

  Message fits = m;
  ASSERT_FALSE(Truncate(fits, 4096));
  // A message that fits must come back unchanged, the truncated flag included.
  EXPECT_EQ(fits, m);

  Message cut = m;
  ASSERT_FALSE(Truncate(cut, 512));
  auto wire = Pack(cut);
  ASSERT_TRUE(wire.ok());
  EXPECT_LE(wire->size(), 512u);
  EXPECT_TRUE(cut.header.truncated);
  // The header and question take 30 bytes and the OPT record 11, which leaves 471 of the 512
  // bytes, room for 29 answers of 16 bytes.
  EXPECT_GT(cut.answer.size(), 20u);
  EXPECT_LT(cut.answer.size(), 100u);
  // The ordinary additional record is dropped, while OPT stays because it carries the EDNS data of
  // the reply.
  ASSERT_EQ(cut.extra.size(), 1u);
  EXPECT_EQ(cut.extra[0].rrtype, type::kOPT);
  // One more answer would not have fitted.
  Message one_more = cut;
  // This is the first answer that was dropped, so the check shows that the cut was not made
  // earlier than needed.
  one_more.answer.push_back(m.answer[cut.answer.size()]);
  EXPECT_GT(Pack(one_more)->size(), 512u);

  // Dropping only additional records does not set the flag.
  Message extras = Message::Query(1, "x", type::kA);
  // Fixed fields and text alone are 21 bytes per record, so 60 of them cannot fit in 512.
  for (int i = 0; i < 60; ++i) {
    extras.extra.push_back(MakeRecord("x.", 1, TXT{{"0123456789"}}));
  }
  ASSERT_FALSE(Truncate(extras, 512));
  EXPECT_FALSE(extras.header.truncated);
  EXPECT_LE(Pack(extras)->size(), 512u);
}

TEST(MessageTest, PresentationText) {
  const Message m = FullReply();
  struct Case {
    // The cases refer to records inside the message, which must outlive them.
    const ResourceRecord& rr;
    const char* text;
  };
  const Case cases[] = {
      {m.answer[0], "www.example.com.\t300\tIN\tCNAME\tweb.example.com."},
      {m.answer[2], "web.example.com.\t60\tIN\tAAAA\t2001:db8::1"},
      {m.answer[3], "example.com.\t60\tIN\tMX\t10 mail.example.com."},
      {m.answer[4], "example.com.\t60\tIN\tTXT\t\"v=spf1 -all\" \"a \\\"q\\\"\\\\\""},
      {m.answer[6], "_sip._udp.example.com.\t60\tIN\tSRV\t1 2 5060 sip.example.com."},
      {m.answer[7],
       "example.com.\t60\tIN\tHTTPS\t1 . alpn=h2,h3 port=443 ech=AQID ipv4hint=192.0.2.1 "
       "ipv6hint=2001:db8::1"},
      {m.ns[1], "example.com.\t3600\tIN\tSOA\tns1.example.com. hostmaster.example.com. 1 2 3 4 5"},
      {m.extra[0], "example.com.\t5\tIN\tTYPE999\t\\# 2 dead"},
      {m.extra[1],
       ";; OPT PSEUDOSECTION:\n; EDNS: version 0; flags: do; udp: 1232\n; SUBNET: "
       "10.1.2.0/24/0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.rr.String(), c.text);
  EXPECT_EQ(m.question[0].String(), ";www.example.com.\tIN\tA");
  ResourceRecord cookie = MakeRecord(".", 0, OPT{{EdnsOption{10, Bytes({1, 0xab})}}});
  // In an OPT record the class field holds the UDP size, so this prints as "udp: 4096" and not as
  // a class.
  cookie.rrclass = 4096;
  EXPECT_EQ(cookie.String(),
            ";; OPT PSEUDOSECTION:\n; EDNS: version 0; flags:; udp: 4096\n; OPT=10: 01ab");

  const std::string text = m.String();
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The additional count of 2 includes the OPT record.
  EXPECT_EQ(text.rfind(";; opcode: QUERY, status: NOERROR, id: 4660\n"
                       ";; flags: qr rd ra; QUERY: 1, ANSWER: 8, AUTHORITY: 2, ADDITIONAL: 2\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\n;; QUESTION SECTION:\n;www.example.com.\tIN\tA\n"), std::string::npos);
  EXPECT_NE(text.find("\n;; ADDITIONAL SECTION:\nexample.com.\t5\tIN\tTYPE999"), std::string::npos);
}

TEST(EdnsTest, ClientSubnetSendsOnlyThePrefixBytes) {
  struct Case {
    ClientSubnet subnet;
    std::vector<uint8_t> wire;
  };
  // The address is sent in as many bytes as the prefix needs, with spare bits cleared. A prefix of
  // 20 takes three bytes, and the third, 255, becomes 0xf0; a prefix of 0 sends no address at all.
  const Case cases[] = {
      {{1, 24, 0, make_address_v4("10.1.2.3")}, Bytes({0, 1, 24, 0, 10, 1, 2})},
      {{1, 20, 0, make_address_v4("10.1.255.3")}, Bytes({0, 1, 20, 0, 10, 1, 0xf0})},
      {{1, 0, 0, make_address_v4("10.1.2.3")}, Bytes({0, 1, 0, 0})},
      {{2, 56, 0, make_address_v6("2001:db8:1:2:3::")},
       Bytes({0, 2, 56, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 1, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeClientSubnet(c.subnet), c.wire) << c.subnet.String();
    auto back = DecodeClientSubnet(c.wire);
    ASSERT_TRUE(back.ok());
    // The addresses are not compared, since the bits beyond the prefix do not survive encoding.
    EXPECT_EQ(back->source_prefix, c.subnet.source_prefix);
  }
  EXPECT_EQ(DecodeClientSubnet(Bytes({0, 1, 24, 0, 10, 1, 2}))->String(), "10.1.2.0/24/0");
  // In order: shorter than the four fixed bytes, a prefix above 32 bits for IPv4, more address
  // bytes than IPv4 has, and an unknown address family.
  for (const auto& bad : {Bytes({0, 1, 24}), Bytes({0, 1, 33, 0}),
                          Bytes({0, 1, 8, 0, 1, 2, 3, 4, 5}), Bytes({0, 3, 8, 0, 1})}) {
    EXPECT_FALSE(DecodeClientSubnet(bad).ok());
  }
}

TEST(SvcbTest, TypedParametersAndMalformedValues) {
  SVCB s{1, "svc.example.", {MakeSvcAlpn({"h3"}), {svc_key::kIpv4Hint, Bytes({1, 2, 3})}}};
  EXPECT_EQ(SvcAlpn(*s.Find(svc_key::kAlpn))->at(0), "h3");
  // Three bytes are not a whole number of IPv4 addresses, so the typed reader gives nothing
  // although the parameter is present.
  EXPECT_FALSE(SvcIpv4Hint(*s.Find(svc_key::kIpv4Hint)).has_value());
  EXPECT_EQ(s.Find(svc_key::kEch), nullptr);
  // A value that does not decode prints in the generic form.
  EXPECT_EQ(RdataText(s), "1 svc.example. alpn=h3 key4=\"\\001\\002\\003\"");
}

}  // namespace
}  // namespace tarsel::component::dns::message
