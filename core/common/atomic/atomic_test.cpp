#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/atomic/enum.h"
#include "common/atomic/typed_value.h"
#include "common/atomic/value.h"
#include "common/atomic/yaml.h"

namespace tarsel::common::atomic {
namespace {

TEST(AtomicValueTest, BoolAndIntOperations) {
  Bool flag;
  EXPECT_FALSE(flag.Swap(true));
  EXPECT_FALSE(flag.CompareAndSwap(false, true));
  EXPECT_TRUE(flag.CompareAndSwap(true, false));
  EXPECT_EQ(flag.String(), "false");

  Int64 count(10);
  EXPECT_EQ(count.Add(5), 15);
  EXPECT_EQ(count.Add(-20), -5);
  EXPECT_EQ(count.String(), "-5");
}

TEST(AtomicValueTest, ConcurrentAddsAreNotLost) {
  Int64 count;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i)
        count.Add(1);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(count.Load(), 40000);
}

TEST(AtomicValueTest, JsonIsThePlainValue) {
  struct Totals {
    Int64 upload{-5};
    Bool active{true};
    TypedValue<std::string> iface{"eth0"};
  } totals;
  nlohmann::ordered_json j;
  j["upload"] = totals.upload;
  j["active"] = totals.active;
  j["iface"] = totals.iface;
  EXPECT_EQ(j.dump(), R"({"upload":-5,"active":true,"iface":"eth0"})");
  EXPECT_EQ(totals.upload.MarshalJSON(), "-5");
  EXPECT_EQ(totals.active.MarshalJSON(), "true");
}

TEST(AtomicValueTest, FailedDecodeLeavesValue) {
  Int64 count(7);
  EXPECT_TRUE(count.UnmarshalJSON(R"("12")"));
  EXPECT_TRUE(count.UnmarshalJSON("1.5"));
  EXPECT_TRUE(count.UnmarshalJSON("{"));
  EXPECT_EQ(count.Load(), 7);
  EXPECT_FALSE(count.UnmarshalJSON("42"));
  EXPECT_EQ(count.Load(), 42);

  Bool flag(true);
  EXPECT_TRUE(flag.UnmarshalJSON("1"));
  EXPECT_TRUE(flag.Load());

  TypedValue<std::string> text("keep");
  EXPECT_TRUE(text.UnmarshalJSON("3"));
  EXPECT_EQ(text.Load(), "keep");
  EXPECT_FALSE(text.UnmarshalJSON(R"("new")"));
  EXPECT_EQ(text.Load(), "new");
}

TEST(TypedValueTest, EmptyHolderAndZeroValue) {
  TypedValue<std::string> text;
  EXPECT_EQ(text.Load(), "");
  EXPECT_FALSE(text.LoadOk().second);
  EXPECT_EQ(text.Swap("a"), "");
  text.Store("");
  EXPECT_TRUE(text.LoadOk().second);

  TypedValue<std::string> made("");
  EXPECT_TRUE(made.LoadOk().second);
}

TEST(TypedValueTest, CompareAndSwapComparesValues) {
  TypedValue<std::string> text;
  text.Store("x");
  text.Store("x");  // a different box with an equal value
  EXPECT_TRUE(text.CompareAndSwap("x", "y"));
  EXPECT_FALSE(text.CompareAndSwap("x", "z"));
  EXPECT_EQ(text.Load(), "y");

  struct Finder {
    virtual ~Finder() = default;
  };
  TypedValue<std::shared_ptr<Finder>> finder;
  auto mine = std::make_shared<Finder>();
  EXPECT_TRUE(finder.CompareAndSwap(nullptr, mine));
  EXPECT_FALSE(finder.CompareAndSwap(nullptr, std::make_shared<Finder>()));
  EXPECT_TRUE(finder.CompareAndSwap(mine, nullptr));
  EXPECT_EQ(finder.Load(), nullptr);
}

TEST(TypedValueTest, ReadersSeeWholeValues) {
  TypedValue<std::string> text(std::string(64, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      text.Store(std::string(64, i % 2 ? 'b' : 'a'));
  });
  for (int i = 0; i < 20000; ++i) {
    std::string v = text.Load();
    ASSERT_EQ(v.size(), 64u);
    ASSERT_EQ(v.find_first_not_of(v[0]), std::string::npos);
  }
  stop = true;
  writer.join();
}

TEST(Int32EnumTest, LoadStore) {
  enum class Status { kSuspend, kInner, kRunning };
  auto status = NewInt32Enum(Status::kInner);
  EXPECT_EQ(status->Load(), Status::kInner);
  status->Store(Status::kRunning);
  EXPECT_EQ(status->Load(), Status::kRunning);
}

TEST(AtomicYamlTest, PlainValueBothWays) {
  Int64 count(-5);
  Bool flag(true);
  TypedValue<std::string> text("eth0");
  YAML::Node node;
  node["count"] = count;
  node["flag"] = flag;
  node["iface"] = text;
  YAML::Emitter out;
  out << node;
  EXPECT_EQ(std::string(out.c_str()), "count: -5\nflag: true\niface: eth0");

  Int64 parsed(1);
  EXPECT_FALSE(YAML::convert<Int64>::decode(YAML::Load("abc"), parsed));
  EXPECT_EQ(parsed.Load(), 1);
  EXPECT_TRUE(YAML::convert<Int64>::decode(YAML::Load("99"), parsed));
  EXPECT_EQ(parsed.Load(), 99);
}

}  // namespace
}  // namespace tarsel::common::atomic
