#include "component/geodata/geodata.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/strfmt/sprintf.h"
#include "component/geodata/loader.h"
#include "component/mmdb/mmdb.h"
#include "component/updater/fetch/geo_settings.h"
#include "component/updater/fetch/http_download.h"
#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::geodata {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kDownloadTimeout{90};

std::atomic<bool> geo_ip_from_dat{false};
std::atomic<bool> geo_ip_enable{false};
std::atomic<bool> asn_enable{false};
std::atomic<bool> geo_site_enable{false};
bool geo_site_checked = false;
std::mutex geo_site_mu;

// What InitGeoIP checked in this run: 0 nothing, 1 GeoIP.dat, 2 the country database.
int geo_ip_checked_as = 0;
bool asn_checked = false;
std::mutex geo_ip_mu, asn_mu;

Error VerifyMaxMind(const std::string& path) {
  return mmdb::OpenError(path);
}

// Makes the MaxMind database at `path` present and valid; the reader is reloaded after a
// download. `name` and `invalid` are the texts
// the log and the errors use ("MMDB"/"MMDB", "ASN.mmdb"/"ASN").
Error EnsureMaxMind(const std::string& path, const std::string& url, const char* missing_log,
                    const char* name, const char* invalid, bool& checked,
                    const std::function<void()>& reload) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) {
    log::Infoln("%s", missing_log);
    if (Error err = DownloadVerified(url, path, VerifyMaxMind)) {
      return Errorf("can't download %s: %s", name, err.text());
    }
    if (std::string(name) == "ASN.mmdb") log::Infoln("Download ASN.mmdb finish");
    reload();
    checked = false;
  }
  if (!checked) {
    if (!mmdb::Verify(path)) {
      log::Warnln("%s invalid, remove and download", invalid);
      fs::remove(path, ec);
      if (ec) return Errorf("can't remove invalid %s: %s", invalid, ec.message());
      if (Error err = DownloadVerified(url, path, VerifyMaxMind)) {
        return Errorf("can't download %s: %s", invalid, err.text());
      }
      reload();
    }
    checked = true;
  }
  return {};
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A downloaded GeoSite list must hold "cn" and build a matcher from it.
Error VerifySiteList(const std::string& temp_path) {
  auto loader = GetGeoDataLoader("standard");
  auto domains = (*loader)->LoadSiteByBytes(ReadWhole(temp_path), "cn");
  if (!domains) return domains.error();
  auto matcher = router::NewSuccinctMatcherGroup(*domains);
  return matcher ? Error{} : matcher.error();
}

Error VerifyIPList(const std::string& temp_path) {
  auto loader = GetGeoDataLoader("standard");
  auto cidrs = (*loader)->LoadIPByBytes(ReadWhole(temp_path), "cn");
  if (!cidrs) return cidrs.error();
  auto matcher = router::NewGeoIPMatcher(*cidrs);
  return matcher ? Error{} : matcher.error();
}

// Makes a GeoSite or GeoIP list file present and valid; `name` is "GeoSite.dat" or
// "GeoIP.dat".
// `locate` finds the file and remembers its name for the loaders; it runs again after a
// download, since the GeoIP name is shared with the country database until GeoIP.dat exists.
Error EnsureList(const std::function<std::string()>& locate, const std::string& url,
                 const std::string& name, bool& checked,
                 const std::function<Error(const std::string&)>& verify_temp,
                 const std::function<void()>& clear) {
  std::error_code ec;
  std::string path = locate();
  if (!fs::exists(path, ec) && !ec) {
    log::Infoln("Can't find %s, start download", name);
    if (Error err = DownloadVerified(url, path, verify_temp)) {
      return Errorf("can't download %s: %s", name, err.text());
    }
    log::Infoln("Download %s finish", name);
    path = locate();
    clear();
    checked = false;
  }
  if (!checked) {
    if (Error err = Verify(fs::path(path).filename().string())) {
      log::Warnln("%s invalid, remove and download: %s", name, err.text());
      fs::remove(path, ec);
      if (ec) return Errorf("can't remove invalid %s: %s", name, ec.message());
      clear();
      if (Error dl = DownloadVerified(url, path, verify_temp)) {
        return Errorf("can't download %s: %s", name, dl.text());
      }
    }
    checked = true;
  }
  return {};
}

}  // namespace

bool GeoSiteEnable() {
  return geo_site_enable.load();
}

Error InitGeoSite() {
  geo_site_enable.store(true);
  std::lock_guard lock(geo_site_mu);
  return EnsureList([] { return constant::GetPath().GeoSite(); },
                    updater::CurrentGeoXUrls().GeoSite, "GeoSite.dat", geo_site_checked,
                    VerifySiteList, ClearGeoSiteCache);
}

void SetGeodataMode(bool on) {
  geo_ip_from_dat.store(on);
}

bool GeodataMode() {
  return geo_ip_from_dat.load();
}

bool GeoIpEnable() {
  return geo_ip_enable.load();
}

bool ASNEnable() {
  return asn_enable.load();
}

Error DownloadVerified(const std::string& url, const std::string& path,
                       const std::function<Error(const std::string& temp_path)>& verify) {
  Result<updater::HttpResponse> response = updater::HttpGet(url, kDownloadTimeout);
  if (!response) return response.error();
  if (response->Status < 200 || response->Status > 299) {
    return Error::New(response->StatusLine);
  }
  std::error_code ec;
  const fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) fs::create_directories(dir, ec);
  const std::string temp = Sprintf("%s.download-%d", path, static_cast<int>(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(response->Body.data(), static_cast<std::streamsize>(response->Body.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return Errorf("write %s: cannot write file", temp);
    }
  }
  if (Error err = verify(temp)) {
    fs::remove(temp, ec);
    return Errorf("downloaded file is invalid: %s", err.text());
  }
  fs::permissions(temp, fs::perms(0644), ec);
  fs::rename(temp, path, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(temp, ec);
    return Errorf("rename %s: %s", path, why);
  }
  return {};
}

Error InitGeoIP() {
  geo_ip_enable.store(true);
  std::lock_guard lock(geo_ip_mu);
  if (GeodataMode()) {
    bool checked = geo_ip_checked_as == 1;
    Error err =
        EnsureList([] { return constant::GetPath().GeoIP(); }, updater::CurrentGeoXUrls().GeoIp,
                   "GeoIP.dat", checked, VerifyIPList, ClearGeoIPCache);
    if (checked) geo_ip_checked_as = 1;
    return err;
  }
  bool checked = geo_ip_checked_as == 2;
  const std::string path = constant::GetPath().MMDB();
  Error err =
      EnsureMaxMind(path, updater::CurrentGeoXUrls().Mmdb, "Can't find MMDB, start download",
                    "MMDB", "MMDB", checked, mmdb::ReloadIP);
  if (checked)
    geo_ip_checked_as = 2;
  else if (geo_ip_checked_as == 2)
    geo_ip_checked_as = 0;
  return err;
}

Error InitASN() {
  asn_enable.store(true);
  std::lock_guard lock(asn_mu);
  return EnsureMaxMind(constant::GetPath().ASN(), updater::CurrentGeoXUrls().ASN,
                       "Can't find ASN.mmdb, start download", "ASN.mmdb", "ASN", asn_checked,
                       mmdb::ReloadASN);
}

}  // namespace tarsel::component::geodata
