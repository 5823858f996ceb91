// The geodata updaters download from nginx and replace a file only after checking it.
#include "component/updater/geodata.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "component/geodata/geodata.h"
#include "component/mmdb/mmdb.h"
#include "component/updater/fetch/geo_settings.h"
#include "component/updater/test_lists.h"
#include "constant/path.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace tarsel::component::updater {
namespace {

namespace fs = std::filesystem;
using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;
using testing::List;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GeodataUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    constant::SetHomeDir(home_.Path());
  }

  std::string Url(const std::string& file) { return nginx_.Url("/" + file); }
  void Serve(const std::string& file, const std::string& bytes) { web_.Write(file, bytes); }

  TempDir web_{"geodata-web"};
  TempDir home_{"geodata-home"};
  NginxServer nginx_{{.root = web_.Path()}};
};

TEST_F(GeodataUpdate, ReplacesTheFileOnlyWithACheckedDownload) {
  const std::string path = home_.Write("GeoIP.dat", List({"cn", "old"}));
  SetGeoXUrls({Url("geoip.dat"), Url("country.mmdb"), Url("asn.mmdb"), Url("geosite.dat")});

  // Missing on the server: the status line is the error, the old file stays.
  EXPECT_EQ(UpdateGeoIp().text(), "can't download GeoIP database file: 404 Not Found");
  EXPECT_EQ(ReadFile(path), List({"cn", "old"}));

  // A list without "cn" is refused.
  Serve("geoip.dat", List({"us"}));
  EXPECT_EQ(UpdateGeoIp().text(), "invalid GeoIP database file: country cn not found");
  EXPECT_EQ(ReadFile(path), List({"cn", "old"}));

  // A good list replaces the file, and no temporary file is left behind.
  Serve("geoip.dat", List({"us", "cn"}));
  EXPECT_FALSE(UpdateGeoIp());
  EXPECT_EQ(ReadFile(path), List({"us", "cn"}));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(home_.Path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);

  // The same content again writes nothing.
  const auto written = fs::last_write_time(path);
  EXPECT_FALSE(UpdateGeoIp());
  EXPECT_EQ(fs::last_write_time(path), written);

  Serve("geosite.dat", List({"google"}));
  EXPECT_EQ(UpdateGeoSite().text(), "invalid GeoSite database file: list cn not found");
  EXPECT_FALSE(fs::exists(home_.File("GeoSite.dat")));

  // Empty content although the digest changed.
  Serve("geosite.dat", "");
  EXPECT_EQ(UpdateGeoSite().text(), "can't download GeoSite database file: no data");

  Serve("country.mmdb", "not a database");
  EXPECT_EQ(UpdateMMDB().text().rfind("invalid MMDB database file: ", 0), 0u)
      << UpdateMMDB().text();
  Serve("asn.mmdb", "not a database either");
  EXPECT_EQ(UpdateASN().text().rfind("invalid ASN database file: ", 0), 0u);
  EXPECT_FALSE(fs::exists(home_.File("ASN.mmdb")));
}

TEST_F(GeodataUpdate, AnUpdatedCountryDatabaseIsReadByTheNextLookup) {
  const std::string script =
      (fs::path(__FILE__).parent_path().parent_path() / "mmdb/mmdb_fixture.pl").string();
  auto fixture = [&](const std::string& type, const std::string& path) {
    const std::string command = "perl '" + script + "' '" + type + "' '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  };
  if (!fixture("GeoLite2-Country", home_.File("Country.mmdb")) ||
      !fixture("sing-geoip", web_.File("country.mmdb"))) {
    GTEST_SKIP() << "libmaxmind-db-writer-perl not installed";
  }
  SetGeoXUrls({Url("geoip.dat"), Url("country.mmdb"), Url("asn.mmdb"), Url("geosite.dat")});
  const auto ip = boost::asio::ip::make_address("203.0.113.9");
  mmdb::ReloadIP();
  auto before = mmdb::IPInstance();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->LookupCode(ip), std::vector<std::string>{"us"});
  ASSERT_FALSE(UpdateMMDB());
  // The reader a lookup still holds answers from the old file; the next one reads the new.
  EXPECT_EQ(before->LookupCode(ip), std::vector<std::string>{"us"});
  auto after = mmdb::IPInstance();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->LookupCode(ip), std::vector<std::string>{"CN"});
  mmdb::ReloadIP();
}

TEST_F(GeodataUpdate, AnUnreachableServerIsADownloadError) {
  const uint16_t closed = nerovik::testing::FreePort();
  SetGeoXUrls({"http://127.0.0.1:" + std::to_string(closed) + "/x", "", "", ""});
  // The request's error names the URL and keeps the dial's reason.
  const std::string text = UpdateGeoIp().text();
  EXPECT_EQ(text.rfind("can't download GeoIP database file: Get \"http://127.0.0.1:", 0), 0u)
      << text;
  EXPECT_NE(text.find("dial tcp "), std::string::npos) << text;
}

// Only kinds in use are updated, and one run at a time: a second one is refused while a
// download hangs on a server that does not answer.
TEST_F(GeodataUpdate, AllKindsInUseOneRunAtATime) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(silent, 1);
  socklen_t len = sizeof addr;
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  SetGeoXUrls({silent_url, silent_url, silent_url, silent_url});

  // Nothing in use yet: nothing is fetched.
  EXPECT_FALSE(UpdateGeoDatabases());
  pollfd pending{silent, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0);

  // A rule's first use marks GeoSite as in use, whether or not its file loads.
  SetGeoXUrls({"", "", "", Url("missing.dat")});
  (void)geodata::InitGeoSite();
  SetGeoXUrls({"", "", "", silent_url});
  Error first;
  std::thread running([&] { first = UpdateGeoDatabases(); });
  ASSERT_EQ(poll(&pending, 1, 10000), 1);
  EXPECT_EQ(UpdateGeoDatabases().text(), "GEO database is updating, skip");
  close(accept(silent, nullptr, nullptr));
  running.join();
  EXPECT_EQ(first.text().rfind("can't download GeoSite database file: ", 0), 0u) << first.text();
  close(silent);

  Serve("geosite.dat", List({"cn", "us"}));
  SetGeoXUrls({"", "", "", Url("geosite.dat")});
  EXPECT_FALSE(UpdateGeoDatabases());
  EXPECT_EQ(ReadFile(home_.File("GeoSite.dat")), List({"cn", "us"}));
}

}  // namespace
}  // namespace tarsel::component::updater
