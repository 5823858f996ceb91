#include "app/ui/perf_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>

namespace nerovik::ui {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<double> kHistogramEdges{2, 4, 8, 12, 16.7, 25, 33, 50, 100};

double oneDecimal(double value) {
  return std::round(value * 10) / 10;  // std::round rounds half away from zero
}

Json statistics(const MicrosList& values) {
  if (values.empty()) return Json{{"p50", 0}, {"p90", 0}, {"p99", 0}, {"max", 0}, {"mean", 0}};
  const Micros sum = std::accumulate(values.begin(), values.end(), Micros{0});
  return Json{{"p50", percentileMillis(values, 50)},
              {"p90", percentileMillis(values, 90)},
              {"p99", percentileMillis(values, 99)},
              {"max", millisOneDecimal(*std::max_element(values.begin(), values.end()))},
              {"mean", millisOneDecimal(sum / static_cast<Micros>(values.size()))}};
}

Json percentileRow(const MicrosList& values) {
  Json row = Json::array();
  for (int p = 5; p <= 95; p += 5)
    row.push_back(percentileMillis(values, p));
  row.push_back(percentileMillis(values, 99));
  row.push_back(percentileMillis(values, 100));
  return row;
}

Json histogram(const MicrosList& values) {
  std::vector<int> counts(kHistogramEdges.size() + 1, 0);
  for (Micros v : values)
    ++counts[static_cast<std::size_t>(histogramBucket(v))];
  return Json(counts);
}

Json threeValues(const MicrosList& values) {
  if (values.empty()) return Json::array({0, 0, 0});
  return Json::array({percentileMillis(values, 50), percentileMillis(values, 90),
                      millisOneDecimal(*std::max_element(values.begin(), values.end()))});
}

int jankCount(const MicrosList& totals) {
  return static_cast<int>(std::count_if(totals.begin(), totals.end(), isJank));
}

}  // namespace

bool isJank(Micros total) {
  return total > kJankMicros;
}

double millisOneDecimal(Micros micros) {
  return std::round(static_cast<double>(micros) / 100.0) / 10.0;
}

double percentileMillis(MicrosList values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double last = static_cast<double>(values.size() - 1);
  const double index = std::clamp(std::round(p / 100.0 * last), 0.0, last);
  return millisOneDecimal(values[static_cast<std::size_t>(index)]);
}

int histogramBucket(Micros micros) {
  const double ms = static_cast<double>(micros) / 1000.0;
  int bucket = 0;
  for (double edge : kHistogramEdges) {
    if (ms <= edge) break;
    ++bucket;
  }
  return bucket;
}

nlohmann::ordered_json buildPerfReport(const PerfRecording& recording, const PerfAppInfo& app,
                                       const nlohmann::ordered_json& systemInfo,
                                       const QString& endReason, double durationSeconds,
                                       bool withSeconds) {
  const auto frames = static_cast<int>(recording.total.size());
  int hover = 0, scroll = 0, click = 0;
  for (const auto& entry : recording.seconds) {
    hover += entry.second.hover;
    scroll += entry.second.scroll;
    click += entry.second.click;
  }

  Json device;
  device["gpu"] = systemInfo.value("gpu", std::string());
  for (const char* key : {"window", "dpr", "refresh_hz", "displays"})
    device[key] = systemInfo.contains(key) ? systemInfo[key] : Json();

  Json summary;
  summary["frames"] = frames;
  summary["fps_avg"] = durationSeconds > 0 ? oneDecimal(frames / durationSeconds) : 0.0;
  summary["jank"] = recording.jank;
  summary["jank_pct"] = frames > 0 ? std::round(recording.jank * 1000.0 / frames) / 10.0 : 0.0;
  summary["build_ms"] = statistics(recording.build);
  summary["raster_ms"] = statistics(recording.raster);
  summary["total_ms"] = statistics(recording.total);
  summary["vsync_ms"] = statistics(recording.vsync);
  summary["pointer"] = Json{{"hover", hover}, {"scroll", scroll}, {"click", click}};

  Json percentiles;
  Json p = Json::array();
  for (int i = 5; i <= 95; i += 5)
    p.push_back(i);
  p.push_back(99);
  p.push_back(100);
  percentiles["p"] = p;
  percentiles["build_ms"] = percentileRow(recording.build);
  percentiles["raster_ms"] = percentileRow(recording.raster);
  percentiles["total_ms"] = percentileRow(recording.total);

  Json histogramObject;
  histogramObject["edges_ms"] = kHistogramEdges;
  histogramObject["build"] = histogram(recording.build);
  histogramObject["raster"] = histogram(recording.raster);
  histogramObject["total"] = histogram(recording.total);

  // Routes in the order their labels first occur; the seconds' frames pooled per label.
  std::vector<std::string> order;
  std::map<std::string, std::pair<MicrosList, MicrosList>> byRoute;  // totals, rasters
  for (const auto& entry : recording.seconds) {
    const std::string label =
        entry.second.route.isEmpty() ? std::string("?") : entry.second.route.toStdString();
    if (!byRoute.count(label)) order.push_back(label);
    auto& pooled = byRoute[label];
    pooled.first.insert(pooled.first.end(), entry.second.total.begin(), entry.second.total.end());
    pooled.second.insert(pooled.second.end(), entry.second.raster.begin(),
                         entry.second.raster.end());
  }
  Json routes = Json::object();
  for (const auto& label : order) {
    const auto& pooled = byRoute[label];
    routes[label] = Json{{"frames", pooled.first.size()},
                         {"jank", jankCount(pooled.first)},
                         {"total_p90", percentileMillis(pooled.first, 90)},
                         {"raster_p90", percentileMillis(pooled.second, 90)}};
  }

  Json seconds = Json::array();
  if (withSeconds) {
    for (const auto& entry : recording.seconds) {
      const PerfSecond& s = entry.second;
      Json one;
      one["t"] = entry.first;
      one["route"] = s.route.toStdString();
      one["frames"] = s.total.size();
      one["jank"] = s.jank;
      one["build"] = threeValues(s.build);
      one["raster"] = threeValues(s.raster);
      one["hover"] = s.hover;
      one["scroll"] = s.scroll;
      one["click"] = s.click;
      if (s.width > 0) one["size"] = Json::array({std::lround(s.width), std::lround(s.height)});
      seconds.push_back(std::move(one));
    }
  }

  Json report;
  report["schema"] = 1;
  report["id"] = recording.id.toStdString();
  report["created_at"] = recording.createdAt.toString("yyyy-MM-ddTHH:mm:ss.zzz").toStdString();
  report["duration_s"] = oneDecimal(durationSeconds);
  report["end_reason"] = endReason.toStdString();
  report["app"] =
      Json{{"version", app.version.toStdString()},   {"build", app.build.toStdString()},
           {"platform", app.platform.toStdString()}, {"os_version", app.osVersion.toStdString()},
           {"locale", app.locale.toStdString()},     {"dark", app.dark}};
  report["device"] = device;
  report["state"] = Json{{"connected", app.connected}, {"lines", app.lines}};
  report["summary"] = summary;
  report["percentiles"] = percentiles;
  report["histogram"] = histogramObject;
  report["routes"] = routes;
  report["seconds"] = seconds;
  return report;
}

std::string encodePerfReport(const PerfRecording& recording, const PerfAppInfo& app,
                             const nlohmann::ordered_json& systemInfo, const QString& endReason,
                             double durationSeconds) {
  std::string full =
      buildPerfReport(recording, app, systemInfo, endReason, durationSeconds, true).dump();
  if (full.size() <= kMaxFullReportBytes) return full;
  return buildPerfReport(recording, app, systemInfo, endReason, durationSeconds, false).dump();
}

}  // namespace nerovik::ui
