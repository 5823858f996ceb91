#include "transport/xhttp/reuse.h"

#include <gtest/gtest.h>

namespace tarsel::transport::xhttp {
namespace {

namespace conn = common::net::conn;

struct Made {
  int made = 0;
  int closed = 0;
};

class CountedTransport final : public HttpTransport {
 public:
  CountedTransport(Made* m, int id) : made_(m), id_(id) {}
  conn::Task<Result<ExchangePtr>> Open(Request) override { co_return Error::New("unused"); }
  void Close() override { ++made_->closed; }
  int id() const { return id_; }

 private:
  Made* made_;
  int id_;
};

// Which underlying transport a hand-out stands on: the one made last when the pool grew.
struct Pool {
  Made made;
  std::chrono::steady_clock::time_point now{};
  std::shared_ptr<ReuseManager> manager;

  explicit Pool(ReuseConfig config) {
    auto m = ReuseManager::New(
        config, [this] { return std::make_shared<CountedTransport>(&made, ++made.made); },
        [this] { return now; });
    EXPECT_TRUE(m) << m.error().text();
    manager = *m;
  }
};

TEST(XhttpReuse, LimitsOfThePool) {
  struct Case {
    std::string name;
    ReuseConfig config;
    int hand_outs;  // taken without releasing
    int want_made;
  };
  ReuseConfig all_zero;
  ReuseConfig two_connections;
  two_connections.MaxConnections = "2";
  ReuseConfig one_each;
  one_each.MaxConcurrency = "1";
  const Case cases[] = {
      {"all zero", all_zero, 5, 1},
      {"max-connections 2", two_connections, 5, 2},
      {"max-concurrency 1", one_each, 4, 4},
  };
  for (const auto& c : cases) {
    Pool pool(c.config);
    std::vector<HttpTransportPtr> held;
    for (int i = 0; i < c.hand_outs; ++i)
      held.push_back(pool.manager->GetTransport());
    EXPECT_EQ(pool.made.made, c.want_made) << c.name;
    for (auto& t : held)
      t->Close();
    EXPECT_EQ(pool.made.closed, 0) << c.name;
    pool.manager->Close();
    EXPECT_EQ(pool.made.closed, c.want_made) << c.name;
  }
}

TEST(XhttpReuse, RetiredByCountsAndAge) {
  {
    ReuseConfig cfg;
    cfg.HMaxRequestTimes = "3";
    Pool pool(cfg);
    for (int i = 0; i < 3; ++i)
      pool.manager->GetTransport()->Close();
    EXPECT_EQ(pool.made.made, 1);
    EXPECT_EQ(pool.made.closed, 1);  // closed when its third user let go
    pool.manager->GetTransport();
    EXPECT_EQ(pool.made.made, 2);
  }
  {
    ReuseConfig cfg;
    cfg.CMaxReuseTimes = "2";
    Pool pool(cfg);
    for (int i = 0; i < 3; ++i)
      pool.manager->GetTransport()->Close();
    EXPECT_EQ(pool.made.made, 1);
    EXPECT_EQ(pool.made.closed, 1);
  }
  {
    ReuseConfig cfg;
    cfg.HMaxReusableSecs = "60";
    Pool pool(cfg);
    auto busy = pool.manager->GetTransport();
    pool.now += std::chrono::seconds(61);
    // Still in use: picked again although past its age.
    auto again = pool.manager->GetTransport();
    EXPECT_EQ(pool.made.made, 1);
    busy->Close();
    busy->Close();  // a second close releases nothing more
    EXPECT_EQ(pool.made.closed, 0);
    again->Close();
    EXPECT_EQ(pool.made.closed, 1);
  }
  ReuseConfig bad;
  bad.MaxConcurrency = "abc";
  EXPECT_EQ(ReuseManager::New(bad, {}).error().text(),
            "invalid max-concurrency: strconv.ParseInt: parsing \"abc\": invalid syntax");
  EXPECT_EQ(*ReuseManager::New(std::nullopt, {}), nullptr);
}

}  // namespace
}  // namespace tarsel::transport::xhttp
