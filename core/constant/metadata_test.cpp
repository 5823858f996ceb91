#include "constant/metadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarsel::constant {
namespace {

using boost::asio::ip::make_address;

TEST(MetadataTest, JsonOfTcpRecordWithHostAndNoIP) {
  Metadata m;
  m.NetWork = TCP;
  m.Type = SOCKS5;
  m.SrcIP = make_address("192.168.1.2");
  m.SrcPort = 51234;
  m.Host = "example.com";
  m.DstPort = 443;
  m.Uid = 1000;
  m.DstGeoIP = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"US"});
  nlohmann::ordered_json j = m;
  EXPECT_EQ(j.dump(),
            R"({"network":"tcp","type":"Socks5","sourceIP":"192.168.1.2","destinationIP":"",)"
            R"("sourceGeoIP":null,"destinationGeoIP":["US"],"sourceIPASN":"",)"
            R"("destinationIPASN":"","sourcePort":"51234","destinationPort":"443",)"
            R"("inboundIP":"","inboundPort":"0","inboundName":"","inboundUser":"",)"
            R"("rematchName":"","host":"example.com","dnsMode":"normal","uid":1000,)"
            R"("process":"","processPath":"","specialProxy":"","specialRules":"",)"
            R"("remoteDestination":"","dscp":0,"sniffHost":""})");
}

TEST(MetadataTest, JsonOfOutOfRangeEnumerations) {
  Metadata m;
  m.NetWork = NetWork(7);
  m.Type = Type(21);
  m.DNSMode = DNSMode(9);
  nlohmann::ordered_json j = m;
  EXPECT_EQ(j["network"], "invalid");
  EXPECT_EQ(j["type"], "Unknown");
  EXPECT_EQ(j["dnsMode"], "unknown");
}

TEST(MetadataTest, TextFormsWithoutDestination) {
  Metadata m;
  m.DstPort = 53;
  EXPECT_EQ(m.String(), "<nil>");
  EXPECT_EQ(m.RemoteAddress(), "<nil>:53");
  EXPECT_FALSE(m.Valid());
  EXPECT_EQ(m.AddrType(), 3);
}

TEST(MetadataTest, RemoteAddressBracketsIPv6) {
  Metadata m;
  m.DstPort = 80;
  m.Host = "2001:db8::1";
  EXPECT_EQ(m.RemoteAddress(), "[2001:db8::1]:80");
  m.Host.clear();
  m.DstIP = make_address("2001:db8::2");
  EXPECT_EQ(m.RemoteAddress(), "[2001:db8::2]:80");
  EXPECT_EQ(m.AddrType(), 4);
  m.DstIP = make_address("10.0.0.1");
  EXPECT_EQ(m.AddrType(), 1);
}

TEST(MetadataTest, SourceDetail) {
  Metadata m;
  m.SrcIP = make_address("10.0.0.2");
  m.SrcPort = 1234;
  EXPECT_EQ(m.SourceDetail(), "10.0.0.2:1234");
  m.Process = "curl";
  EXPECT_EQ(m.SourceDetail(), "10.0.0.2:1234(curl)");
  m.Uid = 1000;
  EXPECT_EQ(m.SourceDetail(), "10.0.0.2:1234(curl, uid=1000)");
  m.Process.clear();
  EXPECT_EQ(m.SourceDetail(), "10.0.0.2:1234(uid=1000)");
  m.Type = INNER;
  EXPECT_EQ(m.SourceDetail(), "tarsel");
}

TEST(MetadataTest, SetRemoteAddress) {
  struct Case {
    std::string input;
    bool ok;
    std::string host;
    std::string ip;  // "" for unset
    uint16_t port;
  };
  const Case cases[] = {
      {"example.com:443", true, "example.com", "", 443},
      {"[::ffff:1.2.3.4]:80", true, "", "1.2.3.4", 80},
      {"[2001:db8::1]:8080", true, "", "2001:db8::1", 8080},
      {"1.2.3.4:http", true, "", "1.2.3.4", 0},
      {"1.2.3.4:70000", true, "", "1.2.3.4", 0},
      {"1.2.3.4", false, "old.example", "9.9.9.9", 7},
      {"[::1:80", false, "old.example", "9.9.9.9", 7},
      {"a:b:c", false, "old.example", "9.9.9.9", 7},
  };
  for (const auto& c : cases) {
    Metadata m;
    m.Host = "old.example";
    m.DstIP = make_address("9.9.9.9");
    m.DstPort = 7;
    Error err = m.SetRemoteAddress(c.input);
    EXPECT_EQ(!err, c.ok) << c.input;
    EXPECT_EQ(m.Host, c.host) << c.input;
    EXPECT_EQ(IPText(m.DstIP), c.ip) << c.input;
    EXPECT_EQ(m.DstPort, c.port) << c.input;
  }
  Metadata m;
  EXPECT_EQ(m.SetRemoteAddress("1.2.3.4").text(), "address 1.2.3.4: missing port in address");
}

class FakeAddr : public NetAddr {
 public:
  std::string text;
  std::optional<IPPort> pair;
  std::optional<std::string> host;
  std::shared_ptr<const NetAddr> inner;
  std::string Network() const override { return "tcp"; }
  std::string String() const override { return text; }
  std::shared_ptr<const NetAddr> RawAddr() const override { return inner; }
  std::optional<IPPort> AddrPort() const override { return pair; }
  std::optional<std::string> HostText() const override { return host; }
};

TEST(MetadataTest, SetRemoteAddr) {
  Metadata m;
  EXPECT_FALSE(m.SetRemoteAddr(nullptr));

  auto by_pair = std::make_shared<FakeAddr>();
  by_pair->pair = IPPort{make_address("::ffff:5.6.7.8"), 99};
  by_pair->text = "ignored";
  EXPECT_FALSE(m.SetRemoteAddr(by_pair));
  EXPECT_EQ(IPText(m.DstIP), "5.6.7.8");
  EXPECT_EQ(m.DstPort, 99);

  // A domain address: the pair has a port but no IP, the host comes from the host view.
  Metadata d;
  auto domain = std::make_shared<FakeAddr>();
  domain->pair = IPPort{std::nullopt, 443};
  domain->host = "example.org";
  EXPECT_FALSE(d.SetRemoteAddr(domain));
  EXPECT_EQ(d.Host, "example.org");
  EXPECT_EQ(d.DstPort, 443);

  // A wrapper defers to its inner address; a bare address falls back to its text.
  Metadata w;
  auto text_only = std::make_shared<FakeAddr>();
  text_only->text = "example.net:8443";
  auto wrapper = std::make_shared<FakeAddr>();
  wrapper->inner = text_only;
  wrapper->text = "bad";
  EXPECT_FALSE(w.SetRemoteAddr(wrapper));
  EXPECT_EQ(w.Host, "example.net");
  EXPECT_EQ(w.DstPort, 8443);
}

TEST(MetadataTest, PureDropsHostOnlyForMappedRecordsWithIP) {
  auto m = std::make_shared<Metadata>();
  m->Host = "example.com";
  m->DstIP = make_address("1.1.1.1");
  for (DNSMode mode : {DNSNormal, DNSFakeIP}) {
    m->DNSMode = mode;
    EXPECT_EQ(Metadata::Pure(m), m);
  }
  for (DNSMode mode : {DNSMapping, DNSHosts}) {
    m->DNSMode = mode;
    auto pure = Metadata::Pure(m);
    EXPECT_NE(pure, m);
    EXPECT_EQ(pure->Host, "");
    EXPECT_EQ(m->Host, "example.com");
  }
  m->DstIP.reset();
  EXPECT_EQ(Metadata::Pure(m), m);
}

TEST(MetadataTest, CloneSharesGeoListsAndSwapTwiceRestores) {
  Metadata m;
  m.SrcIP = make_address("10.0.0.1");
  m.DstIP = make_address("10.0.0.2");
  m.SrcPort = 1;
  m.DstPort = 2;
  m.SrcIPASN = "1 A";
  m.SrcGeoIP = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"CN"});
  auto clone = m.Clone();
  EXPECT_EQ(clone->SrcGeoIP, m.SrcGeoIP);

  m.SwapSrcDst();
  EXPECT_EQ(IPText(m.SrcIP), "10.0.0.2");
  EXPECT_EQ(m.DstPort, 1);
  EXPECT_EQ(m.DstIPASN, "1 A");
  EXPECT_EQ(m.SrcGeoIP, nullptr);
  m.SwapSrcDst();
  nlohmann::ordered_json a = m, b = *clone;
  EXPECT_EQ(a, b);
}

TEST(MetadataTest, AddrPortAndUDPAddrUnmap) {
  Metadata m;
  EXPECT_FALSE(m.UDPAddr());
  m.DstIP = make_address("::ffff:8.8.8.8");
  m.DstPort = 53;
  EXPECT_EQ(m.AddrPort().addr->to_string(), "8.8.8.8");
  EXPECT_FALSE(m.UDPAddr());  // tcp
  m.NetWork = UDP;
  ASSERT_TRUE(m.UDPAddr());
  EXPECT_EQ(m.UDPAddr()->address().to_string(), "8.8.8.8");
  EXPECT_EQ(m.UDPAddr()->port(), 53);
}

TEST(EnumerationTest, ParseType) {
  EXPECT_EQ(*ParseType("SOCKS5"), SOCKS5);
  EXPECT_EQ(*ParseType("INNER"), INNER);
  EXPECT_EQ(INNER.String(), "Inner");
  EXPECT_EQ(ParseType("socks5").error().text(), "unknown type: socks5");
}

TEST(EnumerationTest, DNSTexts) {
  DNSMode mode;
  EXPECT_FALSE(mode.UnmarshalText("Fake-IP"));
  EXPECT_EQ(mode, DNSFakeIP);
  EXPECT_EQ(mode.UnmarshalText("hosts").text(), "invalid mode");
  EXPECT_EQ(mode, DNSFakeIP);
  EXPECT_EQ(DNSHosts.MarshalText(), "hosts");

  DNSPrefer prefer;
  EXPECT_FALSE(prefer.UnmarshalText("IPv6-Prefer"));
  EXPECT_EQ(prefer, IPv6Prefer);
  EXPECT_FALSE(prefer.UnmarshalText("fastest"));
  EXPECT_EQ(prefer, DualStack);
  EXPECT_EQ(DNSPrefer(9).String(), "dual");

  FilterMode filter;
  EXPECT_FALSE(filter.UnmarshalText("WhiteList"));
  EXPECT_EQ(filter, FilterWhiteList);
  EXPECT_EQ(filter.UnmarshalText("grey").text(), "invalid mode");
  EXPECT_EQ(FilterMode(3).String(), "unknown");
  EXPECT_EQ(NetWork(3).String(), "invalid");
}

}  // namespace
}  // namespace tarsel::constant
