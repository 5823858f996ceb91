#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerovik::records {

using Duration = std::chrono::microseconds;

// A point in time with microseconds, local or UTC. Two are equal when they denote the same
// instant and both are UTC or both local.
struct DateTime {
  std::int64_t microsSinceEpoch = 0;
  bool isUtc = false;

  static DateTime Now();
  // ISO 8601 / RFC 3339: a date, optionally "T" or a blank and a time with fraction, and a zone
  // ("Z" or an offset; an offset gives a UTC value). None when the text does not parse.
  static std::optional<DateTime> Parse(const std::string& text);
  // "2025-01-02T03:04:05.678" (six fraction digits when microseconds are present), "Z" for UTC.
  std::string ToIso8601() const;
  // "2025-01-02 03:04:05.678" in the value's own zone, "Z" at the end for UTC.
  std::string ToText() const;

  bool operator==(const DateTime& other) const = default;
};

// A map of texts that keeps the order of its entries (as read or inserted) and compares without
// regard to that order.
class TextMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  TextMap() = default;
  TextMap(std::initializer_list<Entry> entries);

  // Replaces the value of an existing key in place, else appends.
  void Set(const std::string& key, std::string value);
  const std::string* Find(const std::string& key) const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  bool operator==(const TextMap& other) const;

 private:
  std::vector<Entry> entries_;
};

// A set of texts that keeps insertion order (repeated texts collapse) and compares without
// regard to that order.
class TextSet {
 public:
  TextSet() = default;
  TextSet(std::initializer_list<std::string> items);

  void Insert(const std::string& item);
  bool Contains(const std::string& item) const;
  const std::vector<std::string>& items() const { return items_; }
  size_t size() const { return items_.size(); }

  bool operator==(const TextSet& other) const;

 private:
  std::vector<std::string> items_;
};

// Reals compare so that NaN equals NaN and 0.0 equals -0.0.
bool RealEquals(double a, double b);

// The shortest decimal that reads back as the same value, always with a fractional part.
std::string RealText(double value);

// "h:mm:ss.ffffff".
std::string DurationText(Duration value);

}  // namespace nerovik::records
