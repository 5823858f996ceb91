#pragma once
// The engine's country and ASN databases (MaxMind DB files). Each is opened on its first use
// after start or after a reload, and shared: a lookup holds the reader it started with, so a
// reader replaced by a reload stays open until its last lookup ends. A database that cannot be
// opened is logged ("Can't load MMDB: %s", "Can't load ASN: %s") and finds nothing until the
// next reload; the engine keeps running.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"

namespace tarsel::component::mmdb {

class Database;

// How the country database stores an address's record, from its database type.
enum class CountryKind {
  MaxMind,     // a map; the code is at country/iso_code (lower-cased)
  SingleCode,  // "sing-geoip": one text, as stored
  CodeList,    // "Oskel-geoip0": a text or a list of texts
};

class IPReader {
 public:
  IPReader(std::shared_ptr<Database> db, CountryKind kind) : db_(std::move(db)), kind_(kind) {}
  CountryKind Kind() const { return kind_; }
  // The address's codes; empty when the database has none.
  std::vector<std::string> LookupCode(const boost::asio::ip::address& ip) const;

 private:
  std::shared_ptr<Database> db_;
  CountryKind kind_;
};

class ASNReader {
 public:
  explicit ASNReader(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  // The AS number in decimal and the organisation; both empty when unknown (GeoLite2-style
  // databases give "0" for an address without a record, as their readers always did).
  std::pair<std::string, std::string> LookupASN(const boost::asio::ip::address& ip) const;

 private:
  std::shared_ptr<Database> db_;
};

// The shared readers; null when the file could not be opened.
std::shared_ptr<const IPReader> IPInstance();
std::shared_ptr<const ASNReader> ASNInstance();
// The next instance call opens the file again. Lookups still running keep the old reader.
void ReloadIP();
void ReloadASN();

// Whether the file opens as a MaxMind database (closed again at once).
bool Verify(const std::string& path);
// The open error of a file, or none.
Error OpenError(const std::string& path);

}  // namespace tarsel::component::mmdb
