#include "transport/xhttp/browser.h"

#include <array>
#include <cmath>
#include <ctime>

#include "transport/xhttp/range.h"

namespace tarsel::transport::xhttp {

namespace {

int64_t DaysSinceEpoch(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() / 86400;
}

int64_t DaysOf(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d))
      .time_since_epoch()
      .count();
}

SystemTime MidnightUtc(int y, unsigned m, unsigned d) {
  return SystemTime(
      std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)));
}

int64_t Floor(double v) {
  return static_cast<int64_t>(std::floor(v));
}

constexpr std::array<char, 11> kGreaseChars = {' ', '(', ':', '-', '.', '/',
                                               ')', ';', '=', '?', '_'};
constexpr std::array<const char*, 3> kGreaseVersions = {"8", "99", "24"};
constexpr std::array<int, 25> kSafariMinors = {0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3,
                                               4, 4, 4, 5, 5, 5, 5, 5, 6, 6, 6, 6};

std::string Entry(const std::string& brand, const std::string& version) {
  return "\"" + brand + "\";v=\"" + version + "\"";
}

// The n-th permutation of (0 .. size-1) in lexicographic order.
std::vector<int> Permutation(int size, int index) {
  std::vector<int> left;
  for (int i = 0; i < size; ++i)
    left.push_back(i);
  std::vector<int> out;
  int fact = 1;
  for (int i = 2; i < size; ++i)
    fact *= i;
  for (int k = size - 1; k >= 0; --k) {
    int pick = index / fact;
    index %= fact;
    out.push_back(left[static_cast<size_t>(pick)]);
    left.erase(left.begin() + pick);
    if (k > 0) fact /= k;
  }
  return out;
}

std::vector<int> GreasedOrder(int entries, int version) {
  switch (entries) {
    case 1:
      return {0};
    case 2:
      return {version % 2, (version + 1) % 2};
    case 3:
      return Permutation(3, version % 6);
    default:
      return Permutation(4, version % 24);
  }
}

double Draw() {
  return RandFloat64();
}

struct Identities {
  std::string curl;
  std::string firefox;
  std::string safari;
  std::string chrome;
  std::string chrome_hint;
  std::string edge;
  std::string edge_hint;
};

// Computed once: every request of one process carries the same versions.
const Identities& Identity() {
  static const Identities ids = [] {
    auto now = std::chrono::system_clock::now();
    Identities i;
    i.curl = "curl/" + CurlVersion(now, Draw);
    std::string f = std::to_string(FirefoxVersion(now, Draw));
    i.firefox = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:" + f +
                ".0) Gecko/20100101 Firefox/" + f + ".0";
    i.safari =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
        "Gecko) Version/" +
        SafariVersion(now, Draw) + " Safari/605.1.15";
    int c = ChromeVersion(now, Draw);
    std::string cs = std::to_string(c);
    i.chrome =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/" +
        cs + ".0.0.0 Safari/537.36";
    i.chrome_hint = getGreasedChUa(c, "chrome");
    i.edge = i.chrome + " Edg/" + cs + ".0.0.0";
    i.edge_hint = getGreasedChUa(c, "edge");
    return i;
  }();
  return ids;
}

}  // namespace

int ChromeVersion(SystemTime now, const UnitRandom& r) {
  double x = r();
  return static_cast<int>(
      (DaysSinceEpoch(now) - DaysOf(2026, 1, 13) - Floor(x * x * 105) - 35) / 35 + 144);
}

int FirefoxVersion(SystemTime now, const UnitRandom& r) {
  double x = r();
  return static_cast<int>(
      (DaysSinceEpoch(now) - DaysOf(2024, 7, 29) - Floor(x * x * 50) - 25) / 30 + 128);
}

std::string CurlVersion(SystemTime now, const UnitRandom& r) {
  double x = r();
  int64_t minor = (DaysSinceEpoch(now) - DaysOf(2023, 3, 20) - Floor(x * x * 165) - 60) / 57;
  return "8." + std::to_string(minor) + ".0";
}

std::string SafariVersion(SystemTime now, const UnitRandom& r) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  double x = r();
  auto shift = std::chrono::days(Floor(x * x * x * 75));
  SystemTime release = MidnightUtc(year, 9, 23) + shift;
  if (now < release) {
    --year;
    release = MidnightUtc(year, 9, 23) + shift;
  }
  int64_t i = std::chrono::duration_cast<std::chrono::seconds>(now - release).count() / 1296000;
  if (i < 0) i = 0;
  if (i > 24) i = 24;
  return std::to_string(year - 1999) + "." + std::to_string(kSafariMinors[static_cast<size_t>(i)]);
}

std::vector<std::string> getUngreasedChUa(int version, const std::string& brand) {
  std::string v = std::to_string(version);
  std::string grease = std::string("Not") + kGreaseChars[static_cast<size_t>(version % 11)] + "A" +
                       kGreaseChars[static_cast<size_t>((version + 1) % 11)] + "Brand";
  std::vector<std::string> out = {Entry(grease, kGreaseVersions[static_cast<size_t>(version % 3)]),
                                  Entry("Chromium", v)};
  if (brand == "chrome") out.push_back(Entry("Google Chrome", v));
  if (brand == "edge") out.push_back(Entry("Microsoft Edge", v));
  return out;
}

std::string getGreasedChUa(int version, const std::string& brand) {
  auto entries = getUngreasedChUa(version, brand);
  auto order = GreasedOrder(static_cast<int>(entries.size()), version);
  std::vector<std::string> placed(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    placed[static_cast<size_t>(order[i])] = entries[i];
  std::string out;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (i) out += ", ";
    out += placed[i];
  }
  return out;
}

void applyMasqueradedHeaders(Header& header, const std::string& browser, const std::string& kind) {
  const Identities& id = Identity();
  if (browser == "chrome" || browser == "edge") {
    header.SetExact("Sec-CH-UA", browser == "chrome" ? id.chrome_hint : id.edge_hint);
    header.SetExact("Sec-CH-UA-Mobile", "?0");
    header.SetExact("Sec-CH-UA-Platform", "\"Windows\"");
    header.SetExact("DNT", "1");
    header.Set("User-Agent", browser == "chrome" ? id.chrome : id.edge);
    header.Set("Accept-Language", "en-US,en;q=0.9");
  } else if (browser == "firefox") {
    header.SetExact("DNT", "1");
    header.Set("User-Agent", id.firefox);
    header.Set("Accept-Language", "en-US,en;q=0.5");
  } else if (browser == "safari") {
    header.Set("User-Agent", id.safari);
    header.Set("Accept-Language", "en-US,en;q=0.9");
  } else if (browser == "curl") {
    header.Set("User-Agent", id.curl);
    return;
  } else {
    header.Del("User-Agent");
    return;
  }
  if (kind != "fetch") return;
  header.Set("Sec-Fetch-Mode", "cors");
  header.Set("Sec-Fetch-Dest", "empty");
  header.Set("Sec-Fetch-Site", "same-origin");
  if (!header.Has("Priority")) {
    header.Set("Priority", browser == "firefox"  ? "u=4"
                           : browser == "safari" ? "u=3, i"
                                                 : "u=1, i");
  }
  if (!header.Has("Cache-Control")) header.Set("Cache-Control", "no-cache");
  if (!header.Has("Pragma")) header.Set("Pragma", "no-cache");
  if (!header.Has("Accept")) header.Set("Accept", "*/*");
}

void TryDefaultHeadersWith(Header& header, const std::string& kind) {
  if (!header.Has("User-Agent")) {
    applyMasqueradedHeaders(header, "chrome", kind);
    return;
  }
  std::string ua = header.Get("User-Agent");
  if (ua == "chrome" || ua == "edge" || ua == "firefox" || ua == "safari" || ua == "curl" ||
      ua == kHttpLayerKeyword) {
    applyMasqueradedHeaders(header, ua, kind);
  }
}

}  // namespace tarsel::transport::xhttp
