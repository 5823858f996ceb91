/*
 * Keeps an instant as one atomic count of nanoseconds and converts it to and from clock time
 * points and RFC 3339 text. Writing text splits the count into whole seconds and a fraction, then
 * formats the seconds in the local zone. Reading checks every field and the range before its
 * single store, so a concurrent reader sees either the old instant or the new one.
 */
#include "rules/wrapper/atomic_time.h"

#include <ctime>
#include <limits>
#include <optional>

#include "common/strfmt/sprintf.h"

namespace tarsel::rules::wrapper {
namespace {

using std::chrono::nanoseconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t ToNanos(AtomicTime::TimePoint t) {
  return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

AtomicTime::TimePoint FromNanos(int64_t n) {
  return AtomicTime::TimePoint(
      std::chrono::duration_cast<AtomicTime::TimePoint::duration>(nanoseconds(n)));
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> Digits(std::string_view text, size_t pos, size_t width) {
  // Checked before any character is read, so a text that is too short gives no value.
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

AtomicTime::TimePoint AtomicTime::Load() const {
  return FromNanos(nanos_.Load());
}

void AtomicTime::Store(TimePoint t) {
  nanos_.Store(ToNanos(t));
}

AtomicTime::TimePoint AtomicTime::Swap(TimePoint t) {
  return FromNanos(nanos_.Swap(ToNanos(t)));
}

std::string AtomicTime::MarshalText() const {
  const int64_t nanos = nanos_.Load();
  int64_t seconds = nanos / kNanosPerSecond;
  int64_t fraction = nanos % kNanosPerSecond;
  // Division rounds toward zero, so instants before 1970 leave a negative remainder. For -1 ns the
  // pair (0, -1) becomes (-1, 999999999), which prints as the last nanosecond of 1969.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&when, &local);

  std::string text =
      Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
              local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (fraction != 0) {
    // Padding to nine digits keeps the leading zeros: 5,000,000 ns is "005000000" and is cut to
    // ".005".
    std::string digits = Sprintf("%09d", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // The sign is printed separately, so the split works on the absolute value: -12600 seconds gives
  // 210 minutes, printed as -03:30.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return text + Sprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

Error AtomicTime::UnmarshalText(std::string_view text) {
  const auto invalid = [&] { return Errorf("parsing time %q: not RFC 3339 text", text); };
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2);
  const auto minute = Digits(text, 14, 2);
  const auto second = Digits(text, 17, 2);
  // The digit checks must come first: a valid seconds field proves at least 19 characters, which
  // makes the fixed separator positions readable.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return invalid();
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Rejects dates missing from the calendar, such as February 30, and also a leap second written
  // as 60.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return invalid();

  size_t pos = 19;
  int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    const size_t first = ++pos;
    int64_t scale = kNanosPerSecond;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are below a nanosecond and dropped.
      if (scale > 1) {
        // The first digit is worth 100,000,000 ns and each later one a tenth of that, so ".25"
        // adds 200,000,000 and 50,000,000.
        scale /= 10;
        fraction += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == first) return invalid();
  }
  int64_t offsetSeconds = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const auto offsetHour = Digits(text, pos + 1, 2);
    const auto offsetMinute = Digits(text, pos + 4, 2);
    if (!offsetHour || !offsetMinute || text[pos + 3] != ':' || *offsetHour > 23 ||
        *offsetMinute > 59) {
      return invalid();
    }
    // Local time runs ahead of UTC by this offset, so it is subtracted below: 12:00:00+02:00 gives
    // 7200 and is stored as 10:00:00 UTC.
    offsetSeconds = (*offsetHour * 3600 + *offsetMinute * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return invalid();
  }
  // Anything after the zone makes the text invalid.
  if (pos != text.size()) return invalid();

  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offsetSeconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Tested by division before multiplying, since the product itself could overflow. The fraction
  // is taken off the upper limit because it is added afterwards.
  if (seconds > (kMax - fraction) / kNanosPerSecond || seconds < kMin / kNanosPerSecond) {
    return Errorf("parsing time %q: out of range", text);
  }
  nanos_.Store(seconds * kNanosPerSecond + fraction);
  return {};
}

}  // namespace tarsel::rules::wrapper
