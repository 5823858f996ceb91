/*
 * Holds the delays measured for one profile's lines and mirrors them as a single JSON text in the
 * blob store: the profile's id, and per url an optional pass time and the lines, each a pair of
 * delay and test time in milliseconds. Loading fills the entries and restores them into the state;
 * saving merges new delays and writes the whole text again. Saves and the removal on a reset go
 * through writes_, while a load reads the store directly. loadedProfile_ ties all of this to one
 * profile, so a change of profile drops the entries and makes queued saves for the old one do
 * nothing.
 */
#include "app/storage/delay_cache.h"

#include <nlohmann/json.hpp>

#include "app/runtime/clock.h"
#include "app/shell/app_log.h"

namespace nerovik::storage {
namespace {

std::int64_t nowMillis() {
  return runtime::appClock().now().toMSecsSinceEpoch();
}

// Numbers are cut to integers, as the stored values were written by older versions too.
std::int64_t integerOf(const records::Json& number) {
  return number.is_number_integer() ? number.get<std::int64_t>()
                                    : static_cast<std::int64_t>(number.get<double>());
}

// Takes a pointer, so the function must outlive this coroutine; the caller's frame holds it.
// Failures end here in the log, so whoever awaits a write does not see them.
QCoro::Task<void> runLogged(const std::function<QCoro::Task<void>()>* write) {
  try {
    co_await (*write)();
  } catch (const std::exception& error) {
    shell::AppLog::log(QStringLiteral("delay cache: save failed: ") +
                       QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> writeBlob(BlobStore* store, std::string text) {
  store->write(DelayCache::kBlobKey, text);
  co_return;
}

}  // namespace

// Lenient with single values, strict with the shape: a pass that is no number is ignored and a
// malformed line is skipped, but "lines" of another type throws and fails the whole load. For
// example {"a": [48, 1000], "b": [48]} gives only a, with delay 48 tested at 1000.
DelayCacheEntry DelayCacheEntry::fromJson(const records::Json& object) {
  DelayCacheEntry entry;
  if (auto pass = object.find("pass"); pass != object.end() && pass->is_number()) {
    entry.pass = integerOf(*pass);
  }
  auto lines = object.find("lines");
  if (lines == object.end() || lines->is_null()) return entry;
  if (!lines->is_object()) throw records::JsonReadError("DelayCacheEntry.lines is not an object");
  for (auto line = lines->begin(); line != lines->end(); ++line) {
    const records::Json& pair = line.value();
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
      continue;
    }
    entry.lines[line.key()] = {integerOf(pair[0]), integerOf(pair[1])};
  }
  return entry;
}

records::Json DelayCacheEntry::toJson() const {
  records::Json object = records::Json::object();
  if (pass) object["pass"] = *pass;
  records::Json lineObject = records::Json::object();
  for (const auto& line : lines) {
    lineObject[line.first] = records::Json::array({line.second.first, line.second.second});
  }
  object["lines"] = std::move(lineObject);
  return object;
}

void DelayCache::loadFor() {
  const std::optional<std::string> profileId = state_.currentProfileId();
  if (!profileId) return;
  // loadPending_ stays true after a successful load and turns false only when one fails or there
  // is no profile. So a loaded profile is not read twice, and a failed one is tried again on the
  // next call.
  if (loadedProfile_ == profileId && loadPending_) return;
  loadedProfile_ = profileId;
  entries_.clear();
  loadPending_ = true;
  load(*profileId);
}

void DelayCache::load(const std::string& profileId) {
  try {
    // Filled apart from entries_, so that a text which breaks halfway through leaves no partial
    // entries behind.
    std::map<std::string, DelayCacheEntry> loaded;
    if (std::optional<std::string> text = store_.read(kBlobKey)) {
      const records::Json stored = records::Json::parse(*text);
      if (!stored.is_object()) throw records::JsonReadError("delay cache is not an object");
      auto profile = stored.find("profile");
      // A text with no profile, or with one that is not a string, counts as another profile's and
      // is removed too.
      if (profile != stored.end() && profile->is_string() && *profile == profileId) {
        auto urls = stored.find("urls");
        if (urls != stored.end() && !urls->is_null()) {
          if (!urls->is_object()) throw records::JsonReadError("delay cache urls is not an object");
          for (auto url = urls->begin(); url != urls->end(); ++url) {
            if (!url.value().is_object()) {
              throw records::JsonReadError("delay cache entry is not an object");
            }
            loaded[url.key()] = DelayCacheEntry::fromJson(url.value());
          }
        }
      } else {
        // Another profile's delays: they are of no use and go.
        store_.remove(kBlobKey);
      }
    }
    if (loadedProfile_ != profileId) return;
    entries_ = std::move(loaded);
    restoreIntoState();
  } catch (const std::exception& error) {
    shell::AppLog::log(QStringLiteral("delay cache: load failed: ") +
                       QString::fromUtf8(error.what()));
    if (loadedProfile_ == profileId) loadPending_ = false;
  }
}

void DelayCache::restoreIntoState() {
  bool timesChanged = false;
  for (const auto& url : entries_) {
    for (const auto& line : url.second.lines) {
      // Only gaps are filled: a delay already in the state may be newer than the stored one.
      if (!state_.delayOf(url.first, line.first)) {
        state_.setDelay(records::Delay{line.first, url.first, line.second.first});
      }
      std::int64_t& tested = lastTested_[line.first];
      // A line can appear under several urls and its latest test counts: times 100 and 250 give
      // 250. A name seen for the first time starts at 0.
      if (line.second.second > tested) {
        tested = line.second.second;
        timesChanged = true;
      }
    }
  }
  if (timesChanged) state_.publishLastTested(lastTested_);
}

void DelayCache::save(const std::vector<records::Delay>& delays, bool pass) {
  // Must come before the merge: the text is written whole, so entries from an earlier run that
  // were not loaded would be lost.
  loadFor();
  const std::optional<std::string> profileId = state_.currentProfileId();
  if (!profileId || profileId != loadedProfile_) return;
  const std::int64_t now = nowMillis();
  for (const records::Delay& delay : delays) {
    // A delay without a value or with 0 leaves the line's earlier pair in place; negative values
    // are stored.
    if (!delay.value || *delay.value == 0) continue;
    DelayCacheEntry& entry = entries_[delay.url];
    entry.lines[delay.name] = {*delay.value, now};
    if (pass) entry.pass = now;
  }
  records::Json urls = records::Json::object();
  for (const auto& entry : entries_)
    urls[entry.first] = entry.second.toJson();
  const records::Json stored = {{"profile", *profileId}, {"urls", std::move(urls)}};
  // With the replace handler, invalid UTF-8 in a name or url is substituted; the default handler
  // would throw and nothing would be saved.
  const std::string text = stored.dump(-1, ' ', false, records::Json::error_handler_t::replace);
  BlobStore* store = &store_;
  const std::optional<std::string>* loaded = &loadedProfile_;
  enqueueWrite([store, loaded, profileId, text]() -> QCoro::Task<void> {
    // Checked when the write runs, not when it is queued: after a change of profile in between,
    // the old profile's text must not come back.
    if (*loaded != profileId) return []() -> QCoro::Task<void> { co_return; }();
    return writeBlob(store, text);
  });
}

void DelayCache::onProfileChanged(const std::optional<std::string>& profileId) {
  // Three cases: no profile, or another one than the loaded one, starts afresh; a profile not yet
  // loaded, or whose load failed, is loaded; one already loaded is only restored into the state,
  // from the entries in memory.
  if (!profileId || (loadedProfile_ && loadedProfile_ != profileId)) {
    reset(profileId);
    return;
  }
  if (loadedProfile_ != profileId || !loadPending_) {
    loadFor();
    return;
  }
  restoreIntoState();
}

QCoro::Task<void> DelayCache::reset(const std::optional<std::string>& profileId) {
  loadedProfile_ = profileId;
  entries_.clear();
  // Marks a new profile as already loaded, with no entries. Otherwise loadFor() would read the old
  // text, whose removal may still be waiting.
  loadPending_ = profileId.has_value();
  lastTested_.clear();
  state_.publishLastTested(lastTested_);
  BlobStore* store = &store_;
  // Goes through writes_ like the saves, so that it takes its turn among them; the returned task
  // lets a caller wait for it.
  return enqueueWrite([store] { return store->remove(kBlobKey); });
}

void DelayCache::remove(const std::string& name) {
  // Only the test time is forgotten, the cached delays stay. An unknown name publishes nothing.
  if (lastTested_.erase(name) == 0) return;
  state_.publishLastTested(lastTested_);
}

QCoro::Task<void> DelayCache::enqueueWrite(Write write) {
  return writeAfterPrevious(std::move(write));
}

QCoro::Task<void> DelayCache::writeAfterPrevious(Write write) {
  // Plain pointers into this frame: g++ 12 copies a lambda argument of a coroutine bytewise and
  // destroys both copies, which frees owned captures twice.
  const Write* writeInFrame = &write;
  auto logged = [writeInFrame] { return runLogged(writeInFrame); };
  // Awaiting here keeps this frame, and with it the function that the pointer refers to, alive
  // until the write has finished.
  co_await writes_.run(std::move(logged));
}

}  // namespace nerovik::storage
