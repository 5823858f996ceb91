/*
 * Finds the country codes and AS numbers of IP addresses in MaxMind-format database files.
 * IPInstance and ASNInstance open their file on first use, under the slot's mutex, and hand out
 * the same shared reader until ReloadIP or ReloadASN empties the slot. A caller that still holds
 * an old reader can finish its lookups after a reload. The database type written in the file's
 * metadata decides how a record is read.
 */
#include "component/mmdb/mmdb.h"

#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "constant/path.h"
#include "log/log.h"

namespace tarsel::component::mmdb {

// One open database file, closed when the last reader and lookup let it go.
class Database {
 public:
  static Result<std::shared_ptr<Database>> Open(const std::string& path) {
    // The library fills the structure in place, so the object exists before the open. If the open
    // fails, `open_` stays false and the destructor does not close a database that was never
    // opened.
    auto db = std::shared_ptr<Database>(new Database());
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db->db_);
    if (status != MMDB_SUCCESS) {
      // For an I/O error the cause is in errno; the other codes are described by the library's own
      // text.
      if (status == MMDB_IO_ERROR) {
        return Errorf("open %s: %s", path, std::string(std::strerror(errno)));
      }
      return Error::New(MMDB_strerror(status));
    }
    db->open_ = true;
    return db;
  }
  ~Database() {
    if (open_) MMDB_close(&db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::string Type() const { return db_.metadata.database_type ? db_.metadata.database_type : ""; }
  // The record of an address; found false when there is none or the lookup failed.
  MMDB_lookup_result_s Lookup(const boost::asio::ip::address& ip) const {
    int mmdb_error = MMDB_SUCCESS;
    MMDB_lookup_result_s result{};
    if (ip.is_v4()) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      // to_bytes gives network byte order, which is what the socket address holds, so the bytes
      // are copied without swapping.
      const auto bytes = ip.to_v4().to_bytes();
      std::memcpy(&sa.sin_addr, bytes.data(), 4);
      result = MMDB_lookup_sockaddr(&db_, reinterpret_cast<const sockaddr*>(&sa), &mmdb_error);
    } else {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      const auto bytes = ip.to_v6().to_bytes();
      std::memcpy(&sa.sin6_addr, bytes.data(), 16);
      result = MMDB_lookup_sockaddr(&db_, reinterpret_cast<const sockaddr*>(&sa), &mmdb_error);
    }
    // An IPv6 address looked up in an IPv4-only database ends here, for example: the library
    // reports an error, and the caller sees an address without a record.
    if (mmdb_error != MMDB_SUCCESS) result.found_entry = false;
    return result;
  }

 private:
  Database() = default;
  MMDB_s db_{};
  bool open_ = false;
};

namespace {

std::string Lower(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values, which bytes above 127
  // would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The text at `path` (a null-terminated list) of the entry; none when it is absent or no text.
std::optional<std::string> TextAt(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  if (data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::nullopt;
  // The string points into the database and is not null-terminated, so its length must come from
  // data_size.
  return std::string(data.utf8_string, data.data_size);
}

// Accepts both 16-bit and 32-bit numbers, which the format stores as different types; a missing
// value or another type gives none.
std::optional<uint32_t> Uint32At(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data) return std::nullopt;
  switch (data.type) {
    case MMDB_DATA_TYPE_UINT16:
      return data.uint16;
    case MMDB_DATA_TYPE_UINT32:
      return data.uint32;
    default:
      return std::nullopt;
  }
}

CountryKind KindOf(const std::string& type) {
  if (type == "sing-geoip") return CountryKind::SingleCode;
  if (type == "Oskel-geoip0") return CountryKind::CodeList;
  // Any other type, an empty one included, is read with the MaxMind record layout.
  return CountryKind::MaxMind;
}

// One lazily opened shared reader per database.
template <class Reader>
struct Instance {
  std::mutex mu;
  // Kept apart from `reader` so that a failed open (opened, but null) differs from one not yet
  // tried.
  bool opened = false;
  std::shared_ptr<const Reader> reader;
};

Instance<IPReader>& IPSlot() {
  static auto* slot = new Instance<IPReader>();  // never destroyed: lookups run until exit
  return *slot;
}

Instance<ASNReader>& ASNSlot() {
  static auto* slot = new Instance<ASNReader>();
  return *slot;
}

}  // namespace

// Gives no codes when the address has no record or the record lacks a usable text. Only the
// MaxMind layout is lowered ("US" becomes "us"); the other two return the codes as they are
// stored.
std::vector<std::string> IPReader::LookupCode(const boost::asio::ip::address& ip) const {
  MMDB_lookup_result_s result = db_->Lookup(ip);
  if (!result.found_entry) return {};
  static const char* const kIso[] = {"country", "iso_code", nullptr};
  // An empty path means the record itself, for databases whose record is a bare text or array
  // instead of a map.
  static const char* const kRoot[] = {nullptr};
  switch (kind_) {
    case CountryKind::MaxMind: {
      auto code = TextAt(result.entry, kIso);
      if (!code || code->empty()) return {};
      return {Lower(*code)};
    }
    case CountryKind::SingleCode: {
      auto code = TextAt(result.entry, kRoot);
      if (!code || code->empty()) return {};
      return {*code};
    }
    case CountryKind::CodeList: {
      MMDB_entry_data_s root{};
      if (MMDB_aget_value(&result.entry, &root, kRoot) != MMDB_SUCCESS || !root.has_data) {
        return {};
      }
      // A record in this layout may also be a single text, which becomes a list of one.
      if (root.type == MMDB_DATA_TYPE_UTF8_STRING) {
        return {std::string(root.utf8_string, root.data_size)};
      }
      if (root.type != MMDB_DATA_TYPE_ARRAY) return {};
      std::vector<std::string> codes;
      for (uint32_t i = 0; i < root.data_size; ++i) {
        // The library takes array positions as decimal text, so element 0 is asked for as "0". The
        // string must live as long as `path`, which only points to it.
        const std::string index = std::to_string(i);
        const char* const path[] = {index.c_str(), nullptr};
        // Elements that are not texts are skipped.
        if (auto code = TextAt(result.entry, path)) codes.push_back(*code);
      }
      return codes;
    }
  }
  return {};
}

// Returns the number as text and the organisation. An address without a record gives "0" for the
// first two types but an empty text for the third, so callers have to expect both.
std::pair<std::string, std::string> ASNReader::LookupASN(const boost::asio::ip::address& ip) const {
  const std::string type = db_->Type();
  if (type == "GeoLite2-ASN" || type == "DBIP-ASN-Lite (compat=GeoLite2-ASN)") {
    MMDB_lookup_result_s result = db_->Lookup(ip);
    if (!result.found_entry) return {"0", ""};
    static const char* const kNumber[] = {"autonomous_system_number", nullptr};
    static const char* const kOrg[] = {"autonomous_system_organization", nullptr};
    return {std::to_string(Uint32At(result.entry, kNumber).value_or(0)),
            TextAt(result.entry, kOrg).value_or("")};
  }
  if (type == "ipinfo generic_asn_free.mmdb") {
    MMDB_lookup_result_s result = db_->Lookup(ip);
    if (!result.found_entry) return {"", ""};
    static const char* const kAsn[] = {"asn", nullptr};
    static const char* const kName[] = {"name", nullptr};
    const std::string asn = TextAt(result.entry, kAsn).value_or("");
    // "AS64500" -> "64500"; a shorter text has no number.
    return {asn.size() >= 2 ? asn.substr(2) : "", TextAt(result.entry, kName).value_or("")};
  }
  // The type is examined here and not at opening, so a reader over some other kind of database
  // exists but answers with empty texts.
  log::Warnln("Unsupported ASN type: %s", type);
  return {"", ""};
}

std::shared_ptr<const IPReader> IPInstance() {
  auto& slot = IPSlot();
  // Held while the file is opened, so threads that arrive together wait and then share one reader
  // instead of each opening the file.
  std::lock_guard lock(slot.mu);
  if (!slot.opened) {
    // Set before the attempt: a failed open is not repeated on every lookup, and callers get null
    // until ReloadIP.
    slot.opened = true;
    const std::string path = constant::GetPath().MMDB();
    log::Infoln("Load MMDB file: %s", path);
    auto db = Database::Open(path);
    if (!db) {
      log::Errorln("Can't load MMDB: %s", db.error().text());
      slot.reader = nullptr;
    } else {
      // The layout is worked out once here and kept in the reader, so lookups need not compare
      // type names.
      slot.reader = std::make_shared<const IPReader>(*db, KindOf((*db)->Type()));
    }
  }
  return slot.reader;
}

std::shared_ptr<const ASNReader> ASNInstance() {
  auto& slot = ASNSlot();
  std::lock_guard lock(slot.mu);
  if (!slot.opened) {
    slot.opened = true;
    const std::string path = constant::GetPath().ASN();
    log::Infoln("Load ASN file: %s", path);
    auto db = Database::Open(path);
    if (!db) {
      log::Errorln("Can't load ASN: %s", db.error().text());
      slot.reader = nullptr;
    } else {
      slot.reader = std::make_shared<const ASNReader>(*db);
    }
  }
  return slot.reader;
}

// Only lets go of the slot's reference; the file is opened again by the next IPInstance call, not
// here. The old database closes once its last holder is done.
void ReloadIP() {
  auto& slot = IPSlot();
  std::lock_guard lock(slot.mu);
  slot.opened = false;
  slot.reader = nullptr;
}

void ReloadASN() {
  auto& slot = ASNSlot();
  std::lock_guard lock(slot.mu);
  slot.opened = false;
  slot.reader = nullptr;
}

// Opens the file just to learn whether it can be opened, then closes it on return. The shared
// readers are not touched, and the database type is not examined.
Error OpenError(const std::string& path) {
  auto db = Database::Open(path);
  return db ? Error{} : db.error();
}

bool Verify(const std::string& path) {
  return !OpenError(path);
}

}  // namespace tarsel::component::mmdb
