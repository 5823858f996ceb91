#include "component/profile/cachefile/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarsel::component::profile::cachefile {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Records, TimestampsRoundTripInEveryWidth) {
  const TimePoint cases[] = {
      TimePoint(seconds(1'700'000'000)),                                 // 32-bit form
      TimePoint(seconds(1'700'000'000)) + std::chrono::microseconds(1),  // 64-bit form
      TimePoint(seconds(-5)),                                            // before 1970: 96-bit form
      // A fraction before 1970 counts forward from the earlier whole second. (Seconds past
      // 2^34, the other 96-bit case, lie beyond what the nanosecond clock can hold.)
      TimePoint(seconds(-1'700'000'000)) + std::chrono::microseconds(1),
  };
  const size_t ext_lengths[] = {4, 8, 12, 12};
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string bytes = EncodeStorageData(StorageData{std::string("x"), cases[i]});
    auto back = DecodeStorageData(bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->Time, cases[i]) << i;
    auto parsed = nlohmann::json::from_msgpack(bytes);
    EXPECT_EQ(parsed["Time"].get_binary().size(), ext_lengths[i]);
    EXPECT_EQ(parsed["Time"].get_binary().subtype(), 0xFF);  // extension type -1
  }
}

TEST(Records, TimestampsBeyondTheClockAreRefused) {
  // 96-bit form with the largest seconds value.
  std::string bytes =
      "\x82\xa4"
      "Data\xc0\xa4"
      "Time\xc7\x0c\xff" +
      std::string(4, '\0') + "\x7f" + std::string(7, '\xff');
  auto record = DecodeStorageData(bytes);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().text(), "msgpack: timestamp out of range");
}

TEST(Records, RecordsAreMapsInFieldOrder) {
  EtagWithHash in;
  in.Hash = common::utils::MakeHash(std::string_view("content"));
  in.ETag = "W/\"1\"";
  in.Time = TimePoint(seconds(100));
  std::string bytes = EncodeEtagWithHash(in);
  // fixmap of 3, then "Hash" as the first key.
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x83);
  EXPECT_EQ(bytes.substr(1, 5), "\xa4Hash");
  EtagWithHash out;
  ASSERT_FALSE(DecodeEtagWithHash(bytes, out));
  EXPECT_EQ(out.Hash, in.Hash);
  EXPECT_EQ(out.ETag, in.ETag);
  EXPECT_EQ(out.Time, in.Time);

  // Nil payload stays nil.
  auto nil = DecodeStorageData(EncodeStorageData(StorageData{std::nullopt, TimePoint()}));
  ASSERT_TRUE(nil);
  EXPECT_FALSE(nil->Data);
}

TEST(Records, ShortHashFailsAfterEarlierFields) {
  nlohmann::ordered_json record;
  record["ETag"] = "e";
  record["Hash"] = nlohmann::ordered_json::binary({1, 2, 3});
  auto bytes = nlohmann::ordered_json::to_msgpack(record);
  EtagWithHash out;
  Error err = DecodeEtagWithHash(std::string(bytes.begin(), bytes.end()), out);
  ASSERT_TRUE(err);
  // Hash is read first by name; ETag comes before it in this record but after in ours.
  EXPECT_EQ(err.text(), "invalid hash length");
}

}  // namespace
}  // namespace tarsel::component::profile::cachefile
