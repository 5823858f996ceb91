#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/profile.h"
#include "app/records/record.h"

// What the core reports over the bridge, with the keys as the core writes them.
namespace nerovik::records {

struct ExternalProvider {
  static constexpr const char* kName = "ExternalProvider";
  std::string name;
  std::string type;
  std::optional<std::string> path;
  std::int64_t count = 0;
  std::optional<SubscriptionInfo> subscriptionInfo;
  bool isUpdating = false;
  std::string vehicleType;
  DateTime updateAt;

  // Reads "subscription-info" in the core's capitalised form.
  static ExternalProvider fromJson(const Json& object);
  // Writes "subscription-info" in the stored lower-case form.
  Json toJson() const;
};
inline auto Fields(const ExternalProvider*) {
  using E = ExternalProvider;
  return std::make_tuple(MakeField("name", &E::name, Read::required),
                         MakeField("type", &E::type, Read::required), MakeField("path", &E::path),
                         MakeField("count", &E::count, Read::required),
                         MakeField("subscriptionInfo", "subscription-info", &E::subscriptionInfo),
                         MakeField("isUpdating", &E::isUpdating),
                         MakeField("vehicleType", "vehicle-type", &E::vehicleType, Read::required),
                         MakeField("updateAt", "update-at", &E::updateAt, Read::required));
}
inline Json ExternalProvider::toJson() const {
  return WriteRecord(*this);
}

struct Proxy {
  static constexpr const char* kName = "Proxy";
  std::string name;
  std::string type;
  std::optional<std::string> now;
};
inline auto Fields(const Proxy*) {
  return std::make_tuple(MakeField("name", &Proxy::name, Read::required),
                         MakeField("type", &Proxy::type, Read::required),
                         MakeField("now", &Proxy::now));
}

struct Group {
  static constexpr const char* kName = "Group";
  GroupType type = GroupType::Selector;
  std::vector<Proxy> all;
  std::optional<std::string> now;
  std::optional<bool> hidden;
  std::optional<std::string> testUrl;
  std::string icon;
  std::string name;
};
inline auto Fields(const Group*) {
  return std::make_tuple(MakeField("type", &Group::type, Read::required),
                         MakeField("all", &Group::all), MakeField("now", &Group::now),
                         MakeField("hidden", &Group::hidden), MakeField("testUrl", &Group::testUrl),
                         MakeField("icon", &Group::icon),
                         MakeField("name", &Group::name, Read::required));
}

struct Delay {
  static constexpr const char* kName = "Delay";
  std::string name;
  std::string url;
  std::optional<std::int64_t> value;
};
inline auto Fields(const Delay*) {
  return std::make_tuple(MakeField("name", &Delay::name, Read::required),
                         MakeField("url", &Delay::url, Read::required),
                         MakeField("value", &Delay::value));
}

struct Log {
  static constexpr const char* kName = "Log";
  LogLevel logLevel = LogLevel::app;
  std::string payload;
  std::string dateTime;

  // The core's log event; "dateTime" is the local time of reading, not taken from the report.
  static Log FromCoreJson(const Json& object);
};
inline auto Fields(const Log*) {
  return std::make_tuple(MakeField("logLevel", "LogLevel", &Log::logLevel),
                         MakeField("payload", "Payload", &Log::payload),
                         MakeField("dateTime", &Log::dateTime));
}

struct Metadata {
  static constexpr const char* kName = "Metadata";
  std::int64_t uid = 0;
  std::string network;
  std::string sourceIP;
  std::string sourcePort;
  std::string destinationIP;
  std::string destinationPort;
  std::string host;
  std::string process;
  std::string remoteDestination;
};
inline auto Fields(const Metadata*) {
  using M = Metadata;
  return std::make_tuple(MakeField("uid", &M::uid, Read::required),
                         MakeField("network", &M::network, Read::required),
                         MakeField("sourceIP", &M::sourceIP, Read::required),
                         MakeField("sourcePort", &M::sourcePort, Read::required),
                         MakeField("destinationIP", &M::destinationIP, Read::required),
                         MakeField("destinationPort", &M::destinationPort, Read::required),
                         MakeField("host", &M::host, Read::required),
                         MakeField("process", &M::process, Read::required),
                         MakeField("remoteDestination", &M::remoteDestination, Read::required));
}

struct Connection {
  static constexpr const char* kName = "Connection";
  std::string id;
  Json upload;  // a number as the core sent it, integer or fractional, or null
  Json download;
  DateTime start;
  Metadata metadata;
  std::vector<std::string> chains;

  static Connection fromJson(const Json& object);
};
inline auto Fields(const Connection*) {
  return std::make_tuple(MakeField("id", &Connection::id, Read::required),
                         MakeField("upload", &Connection::upload),
                         MakeField("download", &Connection::download),
                         MakeField("start", &Connection::start, Read::required),
                         MakeField("metadata", &Connection::metadata, Read::required),
                         MakeField("chains", &Connection::chains, Read::required));
}

// One byte count; its text form picks a unit (1.5KB, 512B, 2GB).
struct TrafficValue {
  std::int64_t bytes = 0;

  TrafficUnit Unit() const;
  std::string ToText() const;
  std::size_t Hash() const { return std::hash<std::int64_t>{}(bytes); }
  bool operator==(const TrafficValue&) const = default;
};

// One traffic sample: when it was made and the bytes up and down.
struct Traffic {
  std::int64_t time = 0;  // milliseconds since the epoch
  TrafficValue up;
  TrafficValue down;

  // From the answer of getTraffic or getTotalTraffic ({"up", "down"}, each 0 when missing);
  // `now` stamps the sample. An absent answer gives zeros.
  static Traffic fromJson(const Json* answer, std::int64_t nowMillis);
  std::string ToText() const;  // "1.5KB↑ 0B↓"
  std::size_t Hash() const {
    std::size_t seed = std::hash<std::int64_t>{}(time);
    HashCombine(seed, up.Hash());
    HashCombine(seed, down.Hash());
    return seed;
  }
  bool operator==(const Traffic&) const = default;
};

// A list with a capacity that keeps the newest items. Copies share nothing: adding to a copy
// never changes a list an earlier state still holds.
template <class T>
class BoundedList {
 public:
  explicit BoundedList(size_t capacity, std::vector<T> items = {})
      : capacity_(capacity), items_(std::move(items)) {
    Trim();
  }

  // A new list with `item` appended and the oldest items dropped beyond the capacity.
  BoundedList Add(T item) const {
    BoundedList next = *this;
    next.items_.push_back(std::move(item));
    next.Trim();
    return next;
  }

  size_t capacity() const { return capacity_; }
  const std::vector<T>& items() const { return items_; }

  // Equal when the capacity and the items, in order, are equal.
  bool operator==(const BoundedList& other) const {
    return capacity_ == other.capacity_ && ValueEquals(items_, other.items_);
  }
  std::size_t Hash() const {
    std::size_t seed = capacity_;
    HashCombine(seed, ValueHash(items_));
    return seed;
  }
  // The items, as a list prints.
  std::string ToText() const { return ValueText(items_); }

 private:
  void Trim() {
    if (items_.size() > capacity_) {
      items_.erase(items_.begin(), items_.begin() + static_cast<long>(items_.size() - capacity_));
    }
  }

  size_t capacity_;
  std::vector<T> items_;
};

// Measured delays: test URL -> line name -> delay (none for no result).
using DelayTable = std::map<std::string, std::map<std::string, std::optional<std::int64_t>>>;

// The table with `delay` set; none when the table already holds that value (nothing changed).
std::optional<DelayTable> WithDelay(const DelayTable& table, const Delay& delay);

}  // namespace nerovik::records
