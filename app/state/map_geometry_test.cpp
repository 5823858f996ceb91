#include "app/state/map_geometry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace nerovik::state {
namespace {

// What one load() gave: the geometry or the failure's text.
struct Outcome {
  std::shared_ptr<MapGeometry> geometry;
  std::string error;
};

QCoro::Task<Outcome> loadCatching(MapGeometryLoader* loader) {
  Outcome outcome;
  try {
    auto task = loader->load();
    outcome.geometry = co_await std::move(task);
  } catch (const std::exception& failure) {
    outcome.error = failure.what();
  }
  co_return outcome;
}

// Counts the reads and answers `bytes`, or throws when it is null.
AssetReader countingReader(std::shared_ptr<std::atomic<int>> reads, const char* bytes) {
  return [reads, bytes](const QString& key) -> QByteArray {
    ++*reads;
    if (key != "assets/map/geom.json") throw std::runtime_error("wrong key");
    if (!bytes) throw std::runtime_error("missing asset " + key.toStdString());
    return QByteArray(bytes);
  };
}

TEST(MapGeometryTest, EveryCallerSharesTheOneLoad) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  auto reads = std::make_shared<std::atomic<int>>(0);
  MapGeometryLoader loader(countingReader(reads, R"({"land":"M0 0L1 1","border":"M2 2"})"));
  auto first = loadCatching(&loader);
  auto second = loadCatching(&loader);  // before the first has finished
  const Outcome a = QCoro::waitFor(std::move(first));
  const Outcome b = QCoro::waitFor(std::move(second));
  const Outcome later = QCoro::waitFor(loadCatching(&loader));
  ASSERT_TRUE(a.geometry) << a.error;
  EXPECT_EQ(a.geometry->land, "M0 0L1 1");
  EXPECT_EQ(a.geometry->border, "M2 2");
  EXPECT_TRUE(a.geometry->projectionCache.empty());
  EXPECT_EQ(b.geometry, a.geometry) << b.error;
  EXPECT_EQ(later.geometry, a.geometry) << later.error;
  EXPECT_EQ(reads->load(), 1);
}

TEST(MapGeometryTest, AFailedLoadStaysFailedForEveryLaterCall) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  struct Case {
    const char* asset;  // null: the asset is missing
    const char* error;
  } const cases[] = {
      {nullptr, "map geometry: missing asset assets/map/geom.json"},
      {R"({"land":1,"border":"b"})", "map geometry: \"land\" is not a text"},
      {R"({"land":"a"})", "map geometry: \"border\" is not a text"},
      {R"(["land","border"])", "map geometry: not a JSON object"},
      {"{", "map geometry: not a JSON object"},
  };
  for (const auto& c : cases) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    MapGeometryLoader loader(countingReader(reads, c.asset));
    const Outcome first = QCoro::waitFor(loadCatching(&loader));
    const Outcome again = QCoro::waitFor(loadCatching(&loader));
    EXPECT_FALSE(first.geometry);
    EXPECT_EQ(first.error, c.error);
    EXPECT_EQ(again.error, c.error);
    EXPECT_EQ(reads->load(), 1) << c.error;
  }
}

}  // namespace
}  // namespace nerovik::state
