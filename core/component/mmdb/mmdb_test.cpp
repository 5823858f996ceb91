#include "component/mmdb/mmdb.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "constant/path.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace tarsel::component::mmdb {
namespace {

using boost::asio::ip::make_address;
using nerovik::testing::TempDir;

bool WriterPresent() {
  return std::system("perl -MMaxMind::DB::Writer::Tree -e 1 >/dev/null 2>&1") == 0;
}

// Writes a fixture of the database type to `path` with the writer of libmaxmind-db-writer-perl.
void WriteFixture(const std::string& type, const std::string& path,
                  const std::string& variant = "") {
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "mmdb_fixture.pl").string();
  const std::string command = "perl '" + script + "' '" + type + "' '" + path + "' " + variant;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class MmdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WriterPresent()) GTEST_SKIP() << "libmaxmind-db-writer-perl not installed";
    saved_home_ = constant::GetPath().HomeDir();
    constant::GetPath().SetHomeDir(home_.Path());
  }
  void TearDown() override {
    ReloadIP();
    ReloadASN();
    if (!saved_home_.empty()) constant::GetPath().SetHomeDir(saved_home_);
  }

  TempDir home_{"nv-mmdb"};
  std::string saved_home_;
};

TEST_F(MmdbTest, CountryCodesOfEveryDatabaseKind) {
  struct Case {
    std::string type;
    std::string file;
    std::string ip;
    std::vector<std::string> codes;
    std::string variant = "";
  };
  const Case cases[] = {
      {"GeoLite2-Country", "Country.mmdb", "203.0.113.7", {"us"}},
      {"GeoLite2-Country", "Country.mmdb", "2001:db8::1", {"cn"}},
      {"GeoLite2-Country", "Country.mmdb", "192.0.2.1", {}},
      {"sing-geoip", "geoip.db", "203.0.113.7", {"CN"}},
      {"sing-geoip", "geoip.db", "10.0.0.1", {}},
      {"Oskel-geoip0", "geoip.oskeldb", "203.0.113.7", {"cn", "us"}},
      {"Oskel-geoip0", "geoip.oskeldb", "198.51.100.9", {}},
      {"Oskel-geoip0", "geoip.oskeldb", "198.51.100.9", {"jp"}, "text"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"Country.mmdb", "geoip.db", "geoip.oskeldb"})
      std::filesystem::remove(home_.File(name));
    WriteFixture(c.type, home_.File(c.file), c.variant);
    ReloadIP();
    auto reader = IPInstance();
    ASSERT_NE(reader, nullptr) << c.type;
    EXPECT_EQ(reader->LookupCode(make_address(c.ip)), c.codes) << c.type << " " << c.ip;
  }
}

TEST_F(MmdbTest, AutonomousSystemsOfEveryDatabaseKind) {
  struct Case {
    std::string type;
    std::string ip;
    std::pair<std::string, std::string> asn;
  };
  const Case cases[] = {
      {"GeoLite2-ASN", "203.0.113.7", {"64500", "Example Net"}},
      {"GeoLite2-ASN", "192.0.2.1", {"0", ""}},
      {"DBIP-ASN-Lite (compat=GeoLite2-ASN)", "203.0.113.7", {"64500", "Example Net"}},
      {"ipinfo generic_asn_free.mmdb", "203.0.113.7", {"64500", "Example Net"}},
      {"ipinfo generic_asn_free.mmdb", "192.0.2.1", {"", ""}},
      {"Other-ASN", "203.0.113.7", {"", ""}},
  };
  for (const auto& c : cases) {
    WriteFixture(c.type, home_.File("ASN.mmdb"));
    ReloadASN();
    auto reader = ASNInstance();
    ASSERT_NE(reader, nullptr) << c.type;
    EXPECT_EQ(reader->LookupASN(make_address(c.ip)), c.asn) << c.type << " " << c.ip;
  }
}

TEST_F(MmdbTest, ADamagedDatabaseFindsNothingAndAReplacedReaderStaysUsable) {
  home_.Write("Country.mmdb", "this is not a database");
  EXPECT_FALSE(Verify(home_.File("Country.mmdb")));
  log::Subscription events = log::Subscribe();
  ReloadIP();
  EXPECT_EQ(IPInstance(), nullptr);
  EXPECT_EQ(IPInstance(), nullptr);  // not opened again before a reload
  // The failure is logged, and the process goes on (this test is still running).
  std::vector<std::string> failures;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (failures.empty() && std::chrono::steady_clock::now() < deadline) {
    auto event = events->ReceiveFor(std::chrono::milliseconds(50));
    if (event && event->Payload.starts_with("Can't load MMDB: ")) {
      failures.push_back(event->Payload);
      EXPECT_EQ(event->Type(), "error");
    }
  }
  log::UnSubscribe(events);
  EXPECT_EQ(failures.size(), 1u) << "no \"Can't load MMDB: \" line";

  WriteFixture("GeoLite2-Country", home_.File("Country.mmdb"));
  EXPECT_TRUE(Verify(home_.File("Country.mmdb")));
  ReloadIP();
  auto held = IPInstance();
  ASSERT_NE(held, nullptr);
  // The file is replaced (as the updater does, by renaming) and the readers reloaded: the
  // reader a lookup still holds keeps answering from the old file.
  WriteFixture("sing-geoip", home_.File("next.mmdb"));
  std::filesystem::rename(home_.File("next.mmdb"), home_.File("Country.mmdb"));
  ReloadIP();
  EXPECT_EQ(held->LookupCode(make_address("203.0.113.7")), std::vector<std::string>{"us"});
  auto fresh = IPInstance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->LookupCode(make_address("203.0.113.7")), std::vector<std::string>{"CN"});
}

}  // namespace
}  // namespace tarsel::component::mmdb
