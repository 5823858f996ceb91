/*
 * Checks the namespace's helpers for bandwidth strings, UUIDs, hashes, callbacks, slices and text,
 * mostly by comparing literal inputs with literal results. Two tests go further. The one for
 * random UUIDs starts a thread and forks a child that reports through a pipe and its exit status.
 * The callback test waits on a condition variable, so it does not rely on handlers having run when
 * Emit returns.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include "common/utils/bandwidth.h"
#include "common/utils/callback.h"
#include "common/utils/hash.h"
#include "common/utils/slices.h"
#include "common/utils/text.h"
#include "common/utils/uuid.h"

namespace tarsel::common::utils {
namespace {

TEST(BandwidthTest, StringToBps) {
  // Results are bytes per second, and a bare number counts as megabits: 100 gives 100 * 1000000 /
  // 8 = 12500000. Lower-case b means bits and upper-case B bytes, so "500 bps" is 62 with the
  // fraction dropped. Rejected text gives 0, the same as a real zero.
  const std::pair<std::string, uint64_t> cases[] = {
      {"", 0},
      {"0", 0},
      {"100", 12500000},
      {"+5", 625000},
      {"-5", 0},
      {"100 Mbps", 12500000},
      {"10 MBps", 10000000},
      {"1Gbps", 125000000},
      {"500 bps", 62},
      {"100 Kbps", 12500},
      {"100 KBps", 100000},
      {"100  Mbps", 12500000},
      {"100\tTBps", 100000000000000},
      {"100 mbps", 0},
      {"100 Mbit/s", 0},
      {"100Mbps ", 0},
      {" 100Mbps", 0},
      {"Mbps", 0},
      {"99999999999999999999 bps", 0},
      {"20000000 TBps", 0},  // above 2^64 - 1
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(StringToBps(text), want) << text;
}

TEST(UUIDTest, MapAndGenerators) {
  const std::string canonical = "f47ac10b-58cc-4372-a567-0e02b2c3d479";
  const UUID want = *ParseUUID(canonical);
  EXPECT_EQ(boost::uuids::to_string(want), canonical);
  for (const char* form :
       {"F47AC10B-58CC-4372-A567-0E02B2C3D479", "{f47ac10b-58cc-4372-a567-0e02b2c3d479}",
        "urn:uuid:f47ac10b-58cc-4372-a567-0e02b2c3d479", "f47ac10b58cc4372a5670e02b2c3d479"}) {
    EXPECT_EQ(UUIDMap(form), want) << form;
  }
  // Version 5 of "user1" in the nil namespace, as computed by Python's uuid.uuid5.
  EXPECT_EQ(boost::uuids::to_string(UUIDMap("user1")), "a1cb11f1-0c6e-5ec2-99aa-48ca3cc1a35e");
  EXPECT_EQ(UUIDMap("user1"), UUIDMap("user1"));
  EXPECT_FALSE(ParseUUID("f47ac10b-58cc-4372-a567_0e02b2c3d479"));

  const UUID a = NewUUIDV4();
  const UUID b = NewUUIDV4();
  EXPECT_NE(a, b);
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant, binary
  // 10.
  EXPECT_EQ(a.data[6] >> 4, 4);
  EXPECT_EQ(a.data[8] >> 6, 2);
}

// Random UUIDs come from batches of random bytes a thread holds: none may come twice, across
// batches, threads, or a fork (the child must not hand out what its parent holds next).
TEST(UUIDTest, RandomOnesNeverRepeat) {
  std::set<UUID> seen;
  // A batch serves 64 UUIDs, so 1000 draws take at least 15 refills and cover the seams between
  // batches.
  for (int i = 0; i < 1000; ++i) {
    const UUID u = NewUUIDV4();
    EXPECT_TRUE(seen.insert(u).second) << boost::uuids::to_string(u);
    EXPECT_EQ(u.data[6] >> 4, 4);
    EXPECT_EQ(u.data[8] >> 6, 2);
  }
  UUID other{};
  // The new thread fills a batch of its own; join makes its write to other visible here.
  std::thread([&] { other = NewUUIDV4(); }).join();
  EXPECT_FALSE(seen.contains(other));

  (void)NewUUIDV4();  // the batch is under way
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child gets a copy of the partly used batch. The fork handler raises the generation there,
  // so its next draw must refill.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes no gtest assertions and leaves by _exit, which skips exit handlers and the
    // flushing of copied stdio buffers.
    const UUID u = NewUUIDV4();
    const bool written = ::write(fds[1], u.data, sizeof u.data) == sizeof u.data;
    ::_exit(written ? 0 : 1);
  }
  UUID from_child{};
  EXPECT_EQ(::read(fds[0], from_child.data, sizeof from_child.data), sizeof from_child.data);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent now draws the very 16 bytes that the child would have returned from the copied
  // batch.
  EXPECT_NE(from_child, NewUUIDV4());
}

TEST(HashTypeTest, TextAndBinaryForms) {
  HashType zero;
  EXPECT_FALSE(zero.IsValid());
  HashType h = MakeHash(std::string_view("abc"));
  EXPECT_EQ(h.String(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(h.IsValid());

  HashType back;
  // The returned error tests false on success; upper-case digits are accepted although String
  // writes lower case.
  EXPECT_FALSE(back.UnmarshalText("900150983CD24FB0D6963F7D28E17F72"));
  EXPECT_TRUE(back.Equal(h));
  // Each input isolates one failure: 30 digits are valid hex but only 15 bytes, 31 digits and a
  // "g" have the right length but a bad digit, and 33 digits cannot be paired.
  EXPECT_EQ(back.UnmarshalText(std::string(30, 'a')).text(), "invalid hash length");
  EXPECT_EQ(back.UnmarshalText(std::string(31, 'a') + "g").text(),
            "encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(back.UnmarshalText(std::string(33, 'a')).text(), "encoding/hex: odd length hex string");

  HashType bin = h;
  const std::vector<uint8_t> short_bytes(15, 1);
  EXPECT_EQ(bin.UnmarshalBinary(short_bytes).text(), "invalid hash length");
  // A failed decode must leave the earlier value untouched.
  EXPECT_EQ(bin, h);
  EXPECT_FALSE(bin.UnmarshalBinary(zero.MarshalBinary()));
  EXPECT_EQ(bin, zero);
}

TEST(MapHashTest, StableWithinProcess) {
  EXPECT_EQ(MapHash("10.0.0.1:5353"), MapHash("10.0.0.1:5353"));
  EXPECT_NE(MapHash("10.0.0.1:5353"), MapHash("10.0.0.1:5354"));
  const uint64_t v = MapHash("x");
  const auto id = GlobalID("x");
  // The first eight bytes hold the hash in little-endian order, lowest byte first.
  EXPECT_EQ(id[0], static_cast<uint8_t>(v));
  EXPECT_EQ(id[7], static_cast<uint8_t>(v >> 56));
}

TEST(CallbackTest, EmitCallsRegisteredUntilClosed) {
  Callback<int> list;
  std::mutex mu;
  std::condition_variable cv;
  int sum = 0;
  int calls = 0;
  auto add = [&](int v) {
    std::lock_guard lock(mu);
    sum += v;
    ++calls;
    cv.notify_all();
  };
  auto first = list.Register(add);
  auto second = list.Register(add);
  list.Emit(5);
  {
    std::unique_lock lock(mu);
    // The predicate also covers handlers that finished before the wait began, and the timeout
    // turns a lost call into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls == 2; }));
  }
  EXPECT_FALSE(first->Close());
  EXPECT_FALSE(first->Close());  // removes once only
  list.Emit(1);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls == 3; }));
  }
  second->Close();
  list.Emit(100);
  // A call that must not happen cannot be waited for, so this pause gives a wrong one time to
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(mu);
  // 5 + 5 from both handlers, then 1 from the second alone; a delivered 100 would make it 111.
  EXPECT_EQ(sum, 11);
}

TEST(SlicesTest, Helpers) {
  EXPECT_EQ(*ToStringSlice("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(*ToStringSlice(nlohmann::json::parse(R"(["x", 53, true])")),
            (std::vector<std::string>{"x", "53", "true"}));
  EXPECT_EQ(ToStringSlice(nlohmann::json(5)).error().text(),
            "value format error, must be string or array");
  EXPECT_EQ(Reverse("a.b.com"), "moc.b.a");
  // The two bytes C3 A9 encode one character and must stay in order, so reversal goes by code
  // point, not by byte.
  EXPECT_EQ(Reverse("x\xC3\xA9y"), "y\xC3\xA9x");
  EXPECT_EQ(Map(std::vector<int>{1, 2}, [](int v) { return v * 2; }), (std::vector<int>{2, 4}));
  EXPECT_EQ(Filter(std::vector<int>{1, 2, 3}, [](int v) { return v != 2; }),
            (std::vector<int>{1, 3}));
  EXPECT_THROW(MustOK(1, false), std::logic_error);
}

TEST(TextTest, TrimFoldAndSplit) {
  EXPECT_EQ(TrimSpace("\t a b \r\n\v\f"), "a b");
  EXPECT_EQ(TrimSpace(" \n "), "");
  EXPECT_EQ(Trim("[80] ", "[] "), "80");
  EXPECT_TRUE(EqualFold("Host", "hOST"));
  EXPECT_FALSE(EqualFold("Host", "Hos"));
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(SplitAll("a,,b/c", ",/"), (Parts{"a", "", "b", "c"}));
  // Even an empty text has one part, so callers can rely on a first element.
  EXPECT_EQ(SplitAll("", ":"), Parts{""});
  EXPECT_EQ(SplitAll("x:", ":"), (Parts{"x", ""}));
}

TEST(TextTest, CanonicalHeaderName) {
  // Only a dash starts a new word: the letter after an underscore stays lower case, and a doubled
  // dash changes nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"sec-websocket-key", "Sec-Websocket-Key"},
      {"USER-AGENT", "User-Agent"},
      {"-x--y", "-X--Y"},
      {"x_forwarded", "X_forwarded"},
      {"", ""},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

}  // namespace
}  // namespace tarsel::common::utils
