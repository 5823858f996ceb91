#include "dns/config/nameserver.h"

#include <gtest/gtest.h>

namespace tarsel::constant {
class ProxyAdapter {
 public:
  virtual ~ProxyAdapter() = default;
};
}  // namespace tarsel::constant

namespace tarsel::dns {
namespace {

TEST(NameServer, EqualityAndDeduplication) {
  auto adapter = std::make_shared<constant::ProxyAdapter>();
  auto other_adapter = std::make_shared<constant::ProxyAdapter>();
  NameServer base{"tls", "1.1.1.1:853", nullptr, "", {{"a", "1"}, {"b", "2"}}, false};

  auto with = [&](auto change) {
    NameServer copy = base;
    change(copy);
    return copy;
  };
  EXPECT_TRUE(base.Equal(with([](NameServer&) {})));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.Addr = "1.1.1.1:854"; })));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.Net = "https"; })));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.ProxyName = "Proxy"; })));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.PreferH3 = true; })));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.Params["c"] = "3"; })));
  EXPECT_FALSE(base.Equal(with([](NameServer& s) { s.Params["a"] = "9"; })));
  EXPECT_FALSE(base.Equal(with([&](NameServer& s) { s.ProxyAdapter = adapter; })));

  NameServer a1 = with([&](NameServer& s) { s.ProxyAdapter = adapter; });
  NameServer a2 = with([&](NameServer& s) { s.ProxyAdapter = adapter; });
  NameServer a3 = with([&](NameServer& s) { s.ProxyAdapter = other_adapter; });
  EXPECT_TRUE(a1.Equal(a2));
  EXPECT_FALSE(a1.Equal(a3));

  NameServer upper = with([](NameServer& s) { s.Addr = "DNS.EXAMPLE:853"; });
  NameServer lower = with([](NameServer& s) { s.Addr = "dns.example:853"; });
  auto list = Deduplicate({base, upper, a1, lower, base, a2, upper});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].Equal(base));
  EXPECT_TRUE(list[1].Equal(upper));
  EXPECT_TRUE(list[2].Equal(a1));
  EXPECT_TRUE(list[3].Equal(lower));
}

}  // namespace
}  // namespace tarsel::dns
