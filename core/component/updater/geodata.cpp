/*
 * Replaces a geodata file through one shared sequence: hash the current copy, download, compare,
 * write a temporary file, check it, rename it over the old one, then make the readers reload. The
 * four single-kind updaters differ only in the Kind they hand to Update, which holds that kind's
 * mutex from the first read to the reload. UpdateGeoDatabases picks the kinds in use, runs each on
 * its own thread, and turns a second run away with an atomic flag.
 */
#include "component/updater/geodata.h"

#include <maxminddb.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/strfmt/sprintf.h"
#include "component/geodata/geodata.h"
#include "component/mmdb/mmdb.h"
#include "component/updater/fetch/geo_settings.h"
#include "component/updater/fetch/http_download.h"
#include "component/updater/geodata_check.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::updater {

namespace fs = std::filesystem;

namespace {

// Passed to HttpGet by each Update call, so several kinds updated together do not share one
// allowance.
constexpr std::chrono::seconds kDownloadTimeout{90};

struct Kind {
  const char* label;  // as the messages name it: "MMDB", "ASN", "GeoIP", "GeoSite"
  std::string url;
  std::string path;
  // Checks the downloaded file at `temp_path` holding `bytes`.
  std::function<Error(const std::string& temp_path, const std::string& bytes)> check;
  // Makes the next lookup read the file again.
  std::function<void()> reload;
};

// Gives the raw 16 digest bytes, not hex text; they serve only to tell whether the content
// changed.
std::string MD5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// An empty file gives an empty string, not nullopt: inserting nothing sets failbit on `bytes`,
// while the test below looks at the file's own badbit.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return bytes.str();
}

// Passing means libmaxminddb could open the file. It opens by path, hence the temporary file; the
// second parameter is there to fit Kind::check.
Error CheckMaxMind(const std::string& temp_path, const std::string&) {
  MMDB_s db;
  const int status = MMDB_open(temp_path.c_str(), MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) return Error::New(MMDB_strerror(status));
  MMDB_close(&db);
  return {};
}

// The country and ASN readers open the new file on their next use; lookups still running
// finish on the old one. Matchers already handed out keep the old lists; new loads read the
// new file.
void ReloadIP() {
  mmdb::ReloadIP();
}
void ReloadASN() {
  mmdb::ReloadASN();
}
void ClearGeoIPCache() {
  geodata::ClearGeoIPCache();
}
void ClearGeoSiteCache() {
  geodata::ClearGeoSiteCache();
}

// Two updates of the same file never interleave.
std::mutex& FileLock(const std::string& label) {
  // One mutex per kind lets the tasks of UpdateGeoDatabases run side by side. Any label not listed
  // falls through to `geosite`, so a new kind needs a line of its own here.
  static std::mutex mmdb, asn, geoip, geosite;
  if (label == "MMDB") return mmdb;
  if (label == "ASN") return asn;
  if (label == "GeoIP") return geoip;
  return geosite;
}

// Writes `bytes` next to `path` under a name of its own, with mode 0666 less the umask.
Result<std::string> WriteTemp(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  const fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return Error::New(Sprintf("mkdir %s: %s", dir.string(), ec.message()));
    // Applies to a folder that already existed too; a failure here is ignored, as the write below
    // shows whether the folder is usable.
    fs::permissions(dir, fs::perms(0755), ec);
  }
  // The name stays in the target's folder so that the later rename does not cross file systems.
  // The process id keeps two processes apart; within one process the kind's lock does.
  const std::string temp = Sprintf("%s.download-%d", path, static_cast<int>(::getpid()));
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close() because buffered bytes may fail only when flushed; a failed open or write
  // has also left the stream in a failed state by now.
  if (!out) {
    fs::remove(temp, ec);
    return Error::New(Sprintf("write %s: cannot write file", temp));
  }
  return temp;
}

Error Update(const Kind& kind) {
  std::lock_guard lock(FileLock(kind.label));
  // A missing or unreadable file does not stop the update; the download then goes on as for a
  // first install.
  const std::optional<std::string> current = ReadFile(kind.path);
  const std::string previous_hash = current ? MD5(*current) : std::string(16, '\0');

  Result<HttpResponse> response = HttpGet(kind.url, kDownloadTimeout);
  // Gathers transport failures and non-2xx answers so that both get the same prefix, as in "can't
  // download GeoIP database file: 404 Not Found".
  Error download_error;
  if (!response) {
    download_error = response.error();
  } else if (response->Status < 200 || response->Status > 299) {
    download_error = Error::New(response->StatusLine);
  }
  if (download_error) {
    return Errorf("can't download %s database file: %w", kind.label, download_error);
  }
  const std::string& bytes = response->Body;
  // Unchanged content ends the update early: no write, no check and no reload, so cached readers
  // and the file's time stamp stay as they are.
  if (MD5(bytes) == previous_hash) return {};
  if (bytes.empty()) {
    return Error::New(Sprintf("can't download %s database file: no data", kind.label));
  }

  Result<std::string> temp = WriteTemp(kind.path, bytes);
  if (!temp) return Errorf("can't save %s database file: %w", kind.label, temp.error());
  std::error_code ec;
  // The check must come before the rename: up to that point only the temporary file has to be
  // removed to undo everything.
  if (Error err = kind.check(*temp, bytes)) {
    fs::remove(*temp, ec);
    return Error::New(Sprintf("invalid %s database file: %s", kind.label, err.text()));
  }
  // rename() swaps the directory entry in one step, so a reader opening the path finds the whole
  // old or the whole new file. A reader that has the old file mapped keeps its data.
  fs::rename(*temp, kind.path, ec);
  if (ec) {
    fs::remove(*temp, ec);
    return Errorf("can't save %s database file: %w", kind.label,
                  Error::New(Sprintf("rename %s: %s", kind.path, ec.message())));
  }
  // Must follow the rename; a reload before it could cache the old file again.
  kind.reload();
  return {};
}

}  // namespace

// URL and path are looked up on every call, so a changed configuration takes effect with the next
// update.
Error UpdateMMDB() {
  return Update(
      {"MMDB", CurrentGeoXUrls().Mmdb, constant::GetPath().MMDB(), CheckMaxMind, ReloadIP});
}

Error UpdateASN() {
  return Update({"ASN", CurrentGeoXUrls().ASN, constant::GetPath().ASN(), CheckMaxMind, ReloadASN});
}

Error UpdateGeoIp() {
  return Update(
      {"GeoIP", CurrentGeoXUrls().GeoIp, constant::GetPath().GeoIP(),
       [](const std::string&, const std::string& bytes) { return CheckGeoIPList(bytes, "cn"); },
       ClearGeoIPCache});
}

Error UpdateGeoSite() {
  return Update(
      {"GeoSite", CurrentGeoXUrls().GeoSite, constant::GetPath().GeoSite(),
       [](const std::string&, const std::string& bytes) { return CheckGeoSiteList(bytes, "cn"); },
       ClearGeoSiteCache});
}

Error UpdateGeoDatabases() {
  static std::atomic<bool> updating{false};
  log::Infoln("[GEO] Start updating GEO database");
  // compare_exchange_strong overwrites `expected` on failure, so it starts as false for the one
  // attempt made here.
  bool expected = false;
  if (!updating.compare_exchange_strong(expected, true)) {
    return Error::New("GEO database is updating, skip");
  }
  log::Infoln("[GEO] Updating GEO database");
  std::vector<std::function<Error()>> kinds;
  // GeoIP data comes from one of two files, depending on the geodata mode, so a run never updates
  // both. With no kind in use the list stays empty and the run succeeds.
  if (geodata::GeoIpEnable()) kinds.push_back(geodata::GeodataMode() ? UpdateGeoIp : UpdateMMDB);
  if (geodata::ASNEnable()) kinds.push_back(UpdateASN);
  if (geodata::GeoSiteEnable()) kinds.push_back(UpdateGeoSite);
  // Sized before any thread starts: each task writes only its own slot, which needs no lock, and
  // the slots are read after the joins. `i` is captured by value because the loop changes it.
  std::vector<Error> results(kinds.size());
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < kinds.size(); ++i)
    tasks.emplace_back([&, i] { results[i] = kinds[i](); });
  for (std::thread& task : tasks)
    task.join();
  // "First" follows the order of `kinds`, not of time: if GeoSite fails at once and GeoIP later,
  // the GeoIP error is logged and returned.
  Error first;
  for (const Error& err : results) {
    if (err) {
      first = err;
      break;
    }
  }
  if (first) log::Errorln("[GEO] update GEO database error: %s", first.text());
  // Cleared only after all tasks are joined, so a new run cannot overlap this one's threads.
  updating = false;
  return first;
}

}  // namespace tarsel::component::updater
