/*
 * Turns the two cache record types into MessagePack maps and back. Encoding builds an ordered
 * object and serialises it, with times as timestamp extension values in the narrowest of three
 * widths. Decoding parses the bytes into a map, then looks fields up by name, so key order in the
 * input does not matter and a missing field leaves the record's value as it was.
 */
#include "component/profile/cachefile/records.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tarsel::component::profile::cachefile {
namespace {

using json = nlohmann::json;
using Bytes = json::binary_t::container_type;

// The timestamp extension's type byte, -1, as nlohmann keeps it (an unsigned subtype).
constexpr uint8_t kTimestampType = 0xFF;

json EncodeTime(TimePoint t) {
  auto since = t.time_since_epoch();
  // Floor instead of truncation keeps the nanosecond part non-negative before 1970: -1.5 s becomes
  // second -2 plus 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  int64_t sec = secs.count();
  uint32_t nsec = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  Bytes out;
  // Appends the low n bytes of v, most significant first.
  auto put = [&out](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Second 100 with no fraction takes 4 bytes, second 100 plus 1000 ns takes 8, and second -5
  // takes 12, because the shorter forms hold unsigned seconds.
  if (sec >= 0 && (static_cast<uint64_t>(sec) >> 34) == 0) {
    if (nsec == 0 && (static_cast<uint64_t>(sec) >> 32) == 0) {
      put(static_cast<uint64_t>(sec), 4);
    } else {
      put((uint64_t{nsec} << 34) | static_cast<uint64_t>(sec), 8);
    }
  } else {
    put(nsec, 4);
    put(static_cast<uint64_t>(sec), 8);
  }
  return json::binary(std::move(out), kTimestampType);
}

Result<TimePoint> DecodeTime(const json& value) {
  if (!value.is_binary() || !value.get_binary().has_subtype() ||
      value.get_binary().subtype() != kTimestampType) {
    return Error::New("msgpack: invalid timestamp");
  }
  const Bytes& b = value.get_binary();
  // Reads n big-endian bytes with no bounds check of its own; the switch on the size keeps the
  // reads inside the buffer.
  auto get = [&b](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v = (v << 8) | b[at + i];
    return v;
  };
  int64_t sec = 0;
  uint64_t nsec = 0;
  switch (b.size()) {
    case 4:
      sec = static_cast<int64_t>(get(0, 4));
      break;
    case 8: {
      uint64_t v = get(0, 8);
      // The top 30 bits are nanoseconds, the low 34 seconds. Thirty bits reach 1073741823, so the
      // range check after the switch is needed for this form too.
      nsec = v >> 34;
      sec = static_cast<int64_t>(v & ((uint64_t{1} << 34) - 1));
      break;
    }
    case 12:
      nsec = get(0, 4);
      sec = static_cast<int64_t>(get(4, 8));
      break;
    default:
      return Error::New("msgpack: invalid timestamp length");
  }
  if (nsec >= 1000000000) return Error::New("msgpack: invalid timestamp nanoseconds");
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // Has to come before the sum, where seconds are scaled to nanoseconds and a larger value would
  // overflow int64_t. The limit is 9223372035, one below the last whole second, which leaves room
  // for the fraction.
  if (sec > kLimit || sec < -kLimit) return Error::New("msgpack: timestamp out of range");
  auto d = std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(d));
}

Result<json> ParseMap(std::string_view bytes) {
  // The two flags make trailing bytes an error and report bad input as a discarded value instead
  // of an exception.
  json value = json::from_msgpack(bytes.begin(), bytes.end(), true, false);
  if (value.is_discarded()) return Error::New("msgpack: invalid record");
  if (!value.is_object()) return Error::New("msgpack: record is not a map");
  return value;
}

}  // namespace

std::string EncodeEtagWithHash(const EtagWithHash& record) {
  // An ordered map keeps the record's field order (a plain object would sort the keys).
  nlohmann::ordered_json out;
  out["Hash"] = nlohmann::ordered_json::binary(record.Hash.Bytes());
  out["ETag"] = record.ETag;
  out["Time"] = nlohmann::ordered_json(EncodeTime(record.Time));
  std::vector<uint8_t> bytes = nlohmann::ordered_json::to_msgpack(out);
  return std::string(bytes.begin(), bytes.end());
}

Error DecodeEtagWithHash(std::string_view bytes, EtagWithHash& record) {
  auto parsed = ParseMap(bytes);
  if (!parsed) return parsed.error();
  const json& map = *parsed;
  // Fields are read as Hash, ETag, Time whatever their order in the bytes, so a bad Time returns
  // with the new Hash and ETag already stored.
  if (auto it = map.find("Hash"); it != map.end()) {
    if (!it->is_binary()) return Error::New("msgpack: Hash is not bytes");
    if (Error err = record.Hash.UnmarshalBinary(it->get_binary())) return err;
  }
  if (auto it = map.find("ETag"); it != map.end()) {
    if (!it->is_string()) return Error::New("msgpack: ETag is not a string");
    record.ETag = it->get<std::string>();
  }
  if (auto it = map.find("Time"); it != map.end()) {
    auto t = DecodeTime(*it);
    if (!t) return t.error();
    record.Time = *t;
  }
  return {};
}

std::string EncodeStorageData(const StorageData& record) {
  nlohmann::ordered_json out;
  if (record.Data) {
    out["Data"] = nlohmann::ordered_json::binary(Bytes(record.Data->begin(), record.Data->end()));
  } else {
    out["Data"] = nullptr;
  }
  out["Time"] = nlohmann::ordered_json(EncodeTime(record.Time));
  std::vector<uint8_t> bytes = nlohmann::ordered_json::to_msgpack(out);
  return std::string(bytes.begin(), bytes.end());
}

Result<StorageData> DecodeStorageData(std::string_view bytes) {
  auto parsed = ParseMap(bytes);
  if (!parsed) return parsed.error();
  const json& map = *parsed;
  StorageData record;
  // A missing key and an explicit nil both leave Data unset, while zero-length binary gives a
  // present but empty payload.
  if (auto it = map.find("Data"); it != map.end() && !it->is_null()) {
    if (!it->is_binary()) return Error::New("msgpack: Data is not bytes");
    const Bytes& b = it->get_binary();
    record.Data = std::string(b.begin(), b.end());
  }
  if (auto it = map.find("Time"); it != map.end()) {
    auto t = DecodeTime(*it);
    if (!t) return t.error();
    record.Time = *t;
  }
  return record;
}

}  // namespace tarsel::component::profile::cachefile
