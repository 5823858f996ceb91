/*
 * Drives trackers around a fake stream and checks the connection's own totals, the manager's
 * totals and current figures, and the listing in the table against each other. Reads and writes
 * run on a local io_context through RunTask before the counts are compared. Each test makes its
 * own Manager, so totals don't carry over from one to the next.
 */
#include "tunnel/statistic/tracker.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::tunnel::statistic {
namespace {

namespace conn = common::net::conn;
namespace asio = boost::asio;

// A proxied stream that reads `read_n` bytes per read and accepts every write; Close counts.
class FakeConn final : public constant::Conn {
 public:
  explicit FakeConn(asio::io_context& ioc) : ex_(ioc.get_executor()) {}
  conn::Executor get_executor() override { return ex_; }
  constant::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    // Limited to the caller's space, as a real read is; bytes and an error can come back together.
    co_return conn::IoResult{std::min(read_n, p.size()), read_err};
  }
  constant::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    co_return conn::IoResult{p.size(), {}};
  }
  Error Close() override {
    ++closes;
    return {};
  }
  conn::Addr LocalAddr() override { return {}; }
  conn::Addr RemoteAddr() override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }
  void AppendToChains(const constant::ProxyAdapter&) override {}
  constant::Chain Chains() const override { return {"DIRECT"}; }
  std::vector<std::string> ProviderChains() const override { return {""}; }
  std::string RemoteDestination() const override { return "93.184.216.34"; }

  size_t read_n = 0;
  Error read_err;
  // Counts the calls that reach the wrapped connection, so a repeated Close can be told from a
  // single one.
  int closes = 0;

 private:
  conn::Executor ex_;
};

// Matches anything; the tests need its type and payload, which end up in the record's rule and
// rulePayload.
class FakeRule final : public constant::Rule {
 public:
  std::string Adapter() const override { return "DIRECT"; }
  std::pair<bool, std::string> Match(constant::Metadata&,
                                     const constant::RuleMatchHelper&) override {
    return {true, "DIRECT"};
  }
  std::string Payload() const override { return "example.com"; }
  std::vector<std::string> ProviderNames() const override { return {}; }
  constant::RuleType RuleType() const override { return constant::RuleType::DomainSuffix; }
};

using Pair = std::pair<int64_t, int64_t>;

constant::MetadataPtr NewMetadata() {
  auto m = std::make_shared<constant::Metadata>();
  m->Host = "example.com";
  m->DstPort = 443;
  return m;
}

TEST(TrackerTest, CountsIntoItselfAndTheManagerAndLeavesOnClose) {
  asio::io_context ioc;
  Manager manager;
  auto fake = std::make_shared<FakeConn>(ioc);
  auto metadata = NewMetadata();
  FakeRule rule;
  // Five bytes count as uploaded before the tracker exists, so the manager must show them at once.
  auto tracker = NewTCPTracker(fake, &manager, metadata, &rule, 5, 0, true);
  EXPECT_EQ(metadata->RemoteDst, "93.184.216.34");
  EXPECT_EQ(manager.Get(tracker->ID()), tracker);
  EXPECT_EQ(manager.Total(), (Pair{5, 0}));

  // A read that ends with an error still counts what it returned.
  fake->read_n = 7;
  fake->read_err = conn::kEOF;
  std::vector<uint8_t> buf(100, 'x');
  conn::RunTask(ioc, tracker->Read(buf));
  conn::RunTask(ioc, tracker->Write(std::span<const uint8_t>(buf.data(), 30)));
  // The copy going past the tracker reports through the counters.
  tracker->ReadCounter()->Count(3);
  tracker->WriteCounter()->Count(4);

  // 5 at creation, 30 from the write and 4 from the write counter make 39; 7 from the read and 3
  // from the read counter make 10.
  EXPECT_EQ(tracker->Info()->UploadTotal.load(), 39);
  EXPECT_EQ(tracker->Info()->DownloadTotal.load(), 10);
  EXPECT_EQ(manager.Total(), (Pair{39, 10}));
  // Now changes at a Tick: it is zero before the first one, takes up 39 and 10, and falls back to
  // zero when the second finds no new bytes.
  EXPECT_EQ(manager.Now(), (Pair{0, 0}));
  manager.Tick();
  EXPECT_EQ(manager.Now(), (Pair{39, 10}));
  manager.Tick();
  EXPECT_EQ(manager.Now(), (Pair{0, 0}));

  nlohmann::ordered_json j;
  to_json(j, manager.Snapshot());
  ASSERT_EQ(j["connections"].size(), 1u);
  const auto& c = j["connections"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items())
    keys.push_back(k);
  // The order of the keys is checked too, which needs ordered_json; the plain json type would sort
  // them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "metadata", "upload", "download", "start",
                                            "chains", "providerChains", "rule", "rulePayload"}));
  // A UUID in text is 32 hex digits and 4 hyphens.
  EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(c["chains"], nlohmann::ordered_json::parse(R"(["DIRECT"])"));
  EXPECT_EQ(c["rule"], "DomainSuffix");
  EXPECT_EQ(c["rulePayload"], "example.com");
  EXPECT_EQ(c["upload"], 39);
  EXPECT_EQ(c["metadata"]["remoteDestination"], "93.184.216.34");

  // Closing twice leaves once and closes the wrapped connection twice.
  tracker->Close();
  tracker->Close();
  EXPECT_EQ(fake->closes, 2);
  EXPECT_EQ(manager.Get(tracker->ID()), nullptr);
  // With the table empty the connections become null, while the upload total outlives the
  // connection that brought it.
  to_json(j, manager.Snapshot());
  EXPECT_TRUE(j["connections"].is_null());
  EXPECT_EQ(j["memory"], 0);
  EXPECT_EQ(j["uploadTotal"], 39);
}

TEST(TrackerTest, InternalTrafficIsListedButNotCounted) {
  asio::io_context ioc;
  Manager manager;
  auto fake = std::make_shared<FakeConn>(ioc);
  // No rule, a negative starting upload and no pushing: the record takes -3 and 2 as they are, and
  // the manager's totals stay at zero.
  auto tracker = NewTCPTracker(fake, &manager, NewMetadata(), nullptr, -3, 2, false);
  conn::RunTask(
      ioc, tracker->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abcd"), 4)));
  EXPECT_EQ(tracker->Info()->UploadTotal.load(), 1);  // -3 kept, then 4 counted
  EXPECT_EQ(manager.Total(), (Pair{0, 0}));
  nlohmann::ordered_json j;
  to_json(j, manager.Snapshot());
  ASSERT_EQ(j["connections"].size(), 1u);
  EXPECT_EQ(j["connections"][0]["rule"], "");
  EXPECT_EQ(j["connections"][0]["rulePayload"], "");
  tracker->Close();
}

TEST(TrackerTest, ResetClearsTheManagerButNotTheConnection) {
  asio::io_context ioc;
  Manager manager;
  auto fake = std::make_shared<FakeConn>(ioc);
  auto tracker = NewTCPTracker(fake, &manager, NewMetadata(), nullptr, 10, 0, true);
  // The Tick gives Now a value first, so that the reset has something to clear there as well as in
  // the totals.
  manager.Tick();
  manager.ResetStatistic();
  EXPECT_EQ(manager.Total(), (Pair{0, 0}));
  EXPECT_EQ(manager.Now(), (Pair{0, 0}));
  // The manager starts again from zero and sees the 2 new bytes alone, while the record goes on
  // from 10 to 12.
  tracker->WriteCounter()->Count(2);
  EXPECT_EQ(manager.Total(), (Pair{2, 0}));
  EXPECT_EQ(tracker->Info()->UploadTotal.load(), 12);
  tracker->Close();
}

TEST(TrackerTest, AClosedConnectionIsFreedByItsOwnerWhileItsContextLives) {
  // The table's removed entries are reclaimed later, on any thread; the connection in them
  // must not wait for that (its socket would outlive its io_context).
  Manager manager;
  // Declared after the manager and so destroyed before it: a connection kept alive by the
  // manager's table would outlive this context.
  asio::io_context ioc;
  auto fake = std::make_shared<FakeConn>(ioc);
  std::weak_ptr<FakeConn> watched = fake;
  // Moving fake in gives up the test's own reference, so the weak pointer tells when the tracker
  // side has let go of the connection.
  auto tracker = NewTCPTracker(std::move(fake), &manager, NewMetadata(), nullptr, 0, 0, false);
  const std::string id = tracker->ID();
  tracker->Close();
  tracker.reset();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(manager.Get(id), nullptr);

  // An open tracker is listed while its owner holds it.
  auto open =
      NewTCPTracker(std::make_shared<FakeConn>(ioc), &manager, NewMetadata(), nullptr, 0, 0, false);
  EXPECT_EQ(manager.Get(open->ID()), open);
  int listed = 0;
  // The comma expression counts the tracker and then returns true.
  manager.Range([&](const TrackerPtr&) { return ++listed, true; });
  EXPECT_EQ(listed, 1);
  open->Close();
}

TEST(ManagerTest, MemoryKeepsTheLastGoodMeasurement) {
  Manager manager;
  EXPECT_EQ(manager.Memory(), 0u);
  bool fail = false;
  manager.SetMemoryReader([&](int) -> Result<uint64_t> {
    if (fail) return Error::New("no access");
    return uint64_t{4096};
  });
  EXPECT_EQ(manager.Memory(), 4096u);
  // The reader holds fail by reference, so the next measurement fails, and the earlier 4096 must
  // come back instead of 0.
  fail = true;
  EXPECT_EQ(manager.Memory(), 4096u);
}

}  // namespace
}  // namespace tarsel::tunnel::statistic
