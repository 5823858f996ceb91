#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nerovik::ui {

using Micros = std::int64_t;
using MicrosList = std::vector<Micros>;

// A frame whose total time is above this is jank (exactly 16.7 ms is not).
inline constexpr Micros kJankMicros = 16700;
// A report above this size leaves out its per-second list, so that it stays small to upload.
inline constexpr std::size_t kMaxFullReportBytes = 204800;

// The time stamps of one frame, in microseconds of one clock.
struct FrameTiming {
  Micros vsyncStart = 0;
  Micros buildStart = 0;
  Micros buildFinish = 0;
  Micros rasterStart = 0;
  Micros rasterFinish = 0;
};

struct PerfSecond {
  MicrosList build;
  MicrosList raster;
  MicrosList total;
  int jank = 0;
  int hover = 0;
  int scroll = 0;
  int click = 0;
  QString route;
  double width = 0;
  double height = 0;
};

struct PerfRecording {
  QString id;
  QDateTime createdAt;
  std::map<int, PerfSecond> seconds;
  MicrosList build;
  MicrosList raster;
  MicrosList total;
  MicrosList vsync;
  int jank = 0;

  PerfSecond& second(int index) { return seconds[index]; }
};

struct PerfAppInfo {
  QString version;
  QString build;
  QString platform;
  QString osVersion;
  QString locale;
  bool connected = false;
  int lines = 0;
  bool dark = false;
};

struct PerfUploadResult {
  QString id;
  bool uploaded = false;
  std::optional<QString> error;
};

bool isJank(Micros total);
// Microseconds as milliseconds with one decimal, rounded half away from zero.
double millisOneDecimal(Micros micros);
// The value at p percent (0..100) of the sorted list, in milliseconds with one decimal; 0 for an
// empty list.
double percentileMillis(MicrosList values, double p);
// The histogram bucket (0..9) of a frame time; bucket 4 holds times above 12 ms up to 16.7 ms.
int histogramBucket(Micros micros);

// The report object, keys in their fixed order.
nlohmann::ordered_json buildPerfReport(const PerfRecording& recording, const PerfAppInfo& app,
                                       const nlohmann::ordered_json& systemInfo,
                                       const QString& endReason, double durationSeconds,
                                       bool withSeconds = true);
// The report as compact JSON; above kMaxFullReportBytes with an empty per-second list.
std::string encodePerfReport(const PerfRecording& recording, const PerfAppInfo& app,
                             const nlohmann::ordered_json& systemInfo, const QString& endReason,
                             double durationSeconds);

}  // namespace nerovik::ui
