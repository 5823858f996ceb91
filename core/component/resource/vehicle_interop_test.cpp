// The download vehicle against nginx: when a request is conditional and what is stored for the
// next one.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/net/conn/run_for_test.h"
#include "component/http/settings.h"
#include "component/profile/cachefile/cache_file.h"
#include "component/resource/vehicle.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace tarsel::component::resource {
namespace {

using nerovik::testing::NginxOptions;
using nerovik::testing::NginxServer;
using nerovik::testing::TempDir;

class HTTPVehicleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nerovik::testing::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx not installed";
    std::filesystem::create_directories(dir_.File("www"));
    dir_.Write("www/list.yaml", "proxies: []\n");
    nginx_.emplace(NginxOptions{.root = dir_.File("www"),
                                .locations = "location = /list.yaml { access_log " +
                                             dir_.File("access.log") +
                                             " c; }\n"
                                             "location = /no-etag { etag off; alias " +
                                             dir_.File("www/list.yaml") + "; }",
                                .http = "log_format c '$status [$http_if_none_match]';"});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();
    cache_ = profile::cachefile::CacheFile::Open(dir_.File("cache.db"));
    ASSERT_TRUE(cache_->IsOpen());
  }
  void TearDown() override { http::SetETag(true); }

  Result<Vehicle::Content> Read(const std::string& path, common::utils::HashType held) {
    HTTPVehicleOptions options;
    options.Url = nginx_->Url(path);
    options.Path = dir_.File("copy.yaml");
    options.Cache = cache_;
    HTTPVehicle vehicle(options);
    boost::asio::io_context ioc;
    return common::net::conn::RunTask(ioc, vehicle.Read(nullptr, held));
  }
  std::vector<std::string> AccessLog() {
    std::ifstream in(dir_.File("access.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  TempDir dir_{"nv-http-vehicle"};
  std::optional<NginxServer> nginx_;
  std::shared_ptr<profile::cachefile::CacheFile> cache_;
};

TEST_F(HTTPVehicleTest, ConditionalOnlyForTheStoredDigestAndOnlyWithETagSupport) {
  const auto digest = common::utils::MakeHash(std::string("proxies: []\n"));
  auto first = Read("/list.yaml", {});
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->bytes);
  EXPECT_EQ(first->hash, digest);
  EXPECT_EQ(cache_->GetETagWithHash(nginx_->Url("/list.yaml")).Hash, digest);

  // The held content is not what was downloaded: unconditional.
  auto other = Read("/list.yaml", common::utils::MakeHash(std::string("edited by hand")));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->bytes);
  // The held content is the download: 304, no content, the held digest.
  auto same = Read("/list.yaml", digest);
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_FALSE(same->bytes);
  EXPECT_EQ(same->hash, digest);

  http::SetETag(false);
  auto off = Read("/list.yaml", digest);
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(off->bytes);
  const auto log = AccessLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "200 [-]");
  EXPECT_EQ(log[1], "200 [-]");
  EXPECT_EQ(log[2].substr(0, 5), "304 [");
  EXPECT_EQ(log[3], "200 [-]");
}

TEST_F(HTTPVehicleTest, AnswerWithoutETagStoresAnEmptyOneAndErrorsAreStatusLines) {
  const auto digest = common::utils::MakeHash(std::string("proxies: []\n"));
  ASSERT_TRUE(Read("/no-etag", {}).ok());
  EXPECT_EQ(cache_->GetETagWithHash(nginx_->Url("/no-etag")).ETag, "");
  auto again = Read("/no-etag", digest);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->bytes);  // nothing to be conditional on

  auto missing = Read("/missing.yaml", digest);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "404 Not Found");
}

}  // namespace
}  // namespace tarsel::component::resource
