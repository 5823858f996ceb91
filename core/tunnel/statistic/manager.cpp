#include "tunnel/statistic/manager.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "tunnel/statistic/memory_release.h"
#include "tunnel/statistic/tracker.h"

namespace tarsel::tunnel::statistic {

Manager::Manager() : pid_(static_cast<int32_t>(::getpid())) {}

void Manager::Join(const TrackerPtr& tracker) {
  connections_.Store(tracker->ID(), tracker);
}

void Manager::Leave(const Tracker& tracker) {
  connections_.Delete(tracker.ID());
  closed_.fetch_add(1, std::memory_order_relaxed);
}

TrackerPtr Manager::Get(const std::string& id) const {
  auto [tracker, ok] = connections_.Load(id);
  return ok ? tracker.lock() : nullptr;
}

void Manager::Range(const std::function<bool(const TrackerPtr&)>& visit) {
  connections_.Range([&](const std::string&, const std::weak_ptr<Tracker>& entry) {
    TrackerPtr t = entry.lock();
    return t == nullptr || visit(t);
  });
}

void Manager::PushUploaded(int64_t n) {
  upload_temp_.fetch_add(n);
  upload_total_.fetch_add(n);
}

void Manager::PushDownloaded(int64_t n) {
  download_temp_.fetch_add(n);
  download_total_.fetch_add(n);
}

std::pair<int64_t, int64_t> Manager::Now() const {
  return {upload_blip_.load(), download_blip_.load()};
}

std::pair<int64_t, int64_t> Manager::Total() const {
  return {upload_total_.load(), download_total_.load()};
}

void Manager::ResetStatistic() {
  upload_temp_.store(0);
  upload_blip_.store(0);
  upload_total_.store(0);
  download_temp_.store(0);
  download_blip_.store(0);
  download_total_.store(0);
}

uint64_t Manager::Memory() {
  auto reader = std::atomic_load(&memory_reader_);
  if (reader && *reader) {
    auto rss = (*reader)(pid_);
    if (rss) memory_.store(*rss);
  }
  return memory_.load();
}

struct Snapshot Manager::Snapshot() {
  struct Snapshot s;
  Range([&](const TrackerPtr& t) {
    s.Connections.push_back(t->Info());
    return true;
  });
  s.UploadTotal = upload_total_.load();
  s.DownloadTotal = download_total_.load();
  s.Memory = memory_.load();
  return s;
}

void Manager::Tick() {
  upload_blip_.store(upload_temp_.exchange(0));
  download_blip_.store(download_temp_.exchange(0));
}

void Manager::SetMemoryReader(MemoryReader reader) {
  std::atomic_store(&memory_reader_, std::make_shared<const MemoryReader>(std::move(reader)));
}

Manager& DefaultManager() {
  // Lives for the whole process with its ticker, so it is never destroyed.
  static Manager* manager = [] {
    auto* m = new Manager();
    std::thread([m] {
      MemoryRelease release(ReleaseFreedMemory, MemoryRelease::Clock::now());
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        m->Tick();
        release.Tick(m->Closed(), MemoryRelease::Clock::now());
      }
    }).detach();
    return m;
  }();
  return *manager;
}

}  // namespace tarsel::tunnel::statistic
