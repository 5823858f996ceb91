/*
 * Turns record values into text and back: it reads and writes timestamps, prints reals and
 * durations, and holds ordered collections of texts. Both timestamp printers share one formatter,
 * which first splits the microsecond count into a Qt wall time and the microseconds Qt cannot
 * hold; the parser goes the opposite way and adds the fraction last. The collections are vectors
 * searched from the front, and their equality relies on inserts having kept the entries unique.
 */
#include "app/records/values.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>

namespace nerovik::records {
namespace {

std::string Pad(std::int64_t value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%0*lld", width, static_cast<long long>(value));
  return buffer;
}

struct Parts {
  QDateTime wall;  // in the value's own zone
  std::int64_t micros = 0;
};

Parts Split(const DateTime& time) {
  std::int64_t ms = time.microsSinceEpoch / 1000;
  std::int64_t micros = time.microsSinceEpoch % 1000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder;
  // borrowing a millisecond brings it into 0 to 999. For -1, ms 0 and micros -1 become -1 and 999.
  if (micros < 0) {
    micros += 1000;
    ms -= 1;
  }
  QDateTime wall = time.isUtc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                              : QDateTime::fromMSecsSinceEpoch(ms);
  return {wall, micros};
}

std::string Format(const DateTime& time, char separator) {
  Parts parts = Split(time);
  QDate d = parts.wall.date();
  QTime t = parts.wall.time();
  std::string text = (d.year() < 0 ? "-" : "") + Pad(std::abs(d.year()), 4) + "-" +
                     Pad(d.month(), 2) + "-" + Pad(d.day(), 2) + separator + Pad(t.hour(), 2) +
                     ":" + Pad(t.minute(), 2) + ":" + Pad(t.second(), 2) + "." + Pad(t.msec(), 3);
  if (parts.micros != 0) text += Pad(parts.micros, 3);
  if (time.isUtc) text += "Z";
  return text;
}

}  // namespace

DateTime DateTime::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration_cast<std::chrono::microseconds>(now).count(), false};
}

std::optional<DateTime> DateTime::Parse(const std::string& text) {
  // The year group gives digits back when the dashes are missing: in "20250102" it first takes
  // six, then settles on 2025, 01 and 02.
  static const std::regex form(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"(\s?(?:([zZ])|([+-])(\d\d)(?::?(\d\d))?)?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  auto number = [&](int group) { return m[group].matched ? std::stoi(m[group].str()) : 0; };
  QDate date(number(1), number(2), number(3));
  int hour = number(4), minute = number(5), second = number(6);
  std::int64_t micros = 0;
  if (m[7].matched) {
    // Padding and then cutting leaves exactly six digits: "5" becomes 500000, and "1234567"
    // becomes 123456, cut rather than rounded.
    std::string fraction = (m[7].str() + "000000").substr(0, 6);
    micros = std::stoll(fraction);
  }
  // Absent parts count as 0, so a date alone means midnight. Hour 24 and second 60 are rejected.
  if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const bool utc = m[8].matched || m[9].matched;
  QDateTime wall(date, QTime(hour, minute, second),
                 utc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
  std::int64_t ms = wall.toMSecsSinceEpoch();
  if (m[9].matched) {
    int offsetMinutes = number(10) * 60 + number(11);
    // The wall time was read as UTC, so the offset is taken off: 03:04+02:00 becomes 01:04 UTC.
    ms -= (m[9].str() == "-" ? -1 : 1) * static_cast<std::int64_t>(offsetMinutes) * 60000;
  }
  return DateTime{ms * 1000 + micros, utc};
}

std::string DateTime::ToIso8601() const {
  return Format(*this, 'T');
}
std::string DateTime::ToText() const {
  return Format(*this, ' ');
}

TextMap::TextMap(std::initializer_list<Entry> entries) {
  for (const auto& e : entries)
    Set(e.first, e.second);
}

void TextMap::Set(const std::string& key, std::string value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

// The result points into the entries and holds only until a Set appends a new key, which may move
// them.
const std::string* TextMap::Find(const std::string& key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

bool TextMap::operator==(const TextMap& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  // Keys are unique, so with equal sizes it is enough to look up one side's entries in the other.
  return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    const std::string* value = other.Find(e.first);
    return value != nullptr && *value == e.second;
  });
}

TextSet::TextSet(std::initializer_list<std::string> items) {
  for (const auto& item : items)
    Insert(item);
}

void TextSet::Insert(const std::string& item) {
  if (!Contains(item)) items_.push_back(item);
}

bool TextSet::Contains(const std::string& item) const {
  return std::find(items_.begin(), items_.end(), item) != items_.end();
}

bool TextSet::operator==(const TextSet& other) const {
  return items_.size() == other.items_.size() &&
         std::all_of(items_.begin(), items_.end(),
                     [&](const std::string& item) { return other.Contains(item); });
}

bool RealEquals(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

std::string RealText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[400];
  const double magnitude = std::fabs(value);
  // Zero needs its own test because it lies below the lower bound. From 1e21 on the exponent form
  // is used, giving "1e+21".
  const auto format = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)
                          ? std::chars_format::fixed
                          : std::chars_format::scientific;
  auto end = std::to_chars(buffer, buffer + sizeof(buffer), value, format).ptr;
  std::string text(buffer, end);
  // A whole number such as 5 comes out as "5" and becomes "5.0"; a text with an exponent stays as
  // it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string DurationText(Duration value) {
  std::int64_t us = value.count();
  // The sign is kept apart because zero hours would lose it: -1500000 prints as "-0:00:01.500000".
  std::string sign = us < 0 ? "-" : "";
  us = std::llabs(us);
  std::int64_t hours = us / 3600000000LL;
  std::int64_t minutes = us / 60000000LL % 60;
  std::int64_t seconds = us / 1000000LL % 60;
  return sign + std::to_string(hours) + ":" + Pad(minutes, 2) + ":" + Pad(seconds, 2) + "." +
         Pad(us % 1000000LL, 6);
}

}  // namespace nerovik::records
