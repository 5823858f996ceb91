#pragma once
// A lenient URL splitter for share links.
//
// Share links break the strict URL grammar in many ways (Base64 with "+", "/" and "=" in the
// authority, raw spaces and non-ASCII names in the fragment, IPv6 hosts without brackets),
// and Boost.URL refuses most of them. This splitter reads a link the way the services that
// write them expect: the fragment after the first "#", the query after the first "?", the
// authority after "//" up to the next "/", user information up to the last "@", and the port
// after the last ":" when that is all digits. It refuses only what no reading can make sense
// of: control bytes, a broken "%" escape, a port that is not digits, an unclosed "[" host.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::adapter::convert {

struct URL {
  std::string scheme;  // lower-cased
  std::string opaque;  // the rest of "scheme:rest" when rest does not start with "/"
  bool has_user = false;
  std::string username;  // unescaped
  bool has_password = false;
  std::string password;  // unescaped
  std::string host;      // unescaped, with the port and any brackets
  std::string path;      // unescaped
  std::string raw_query;
  bool force_query = false;  // a "?" with nothing after it
  std::string fragment;      // unescaped

  // The host without brackets and port.
  std::string Hostname() const;
  // The digits after the host's last ":"; empty when there are none.
  std::string Port() const;
  // The user information escaped again: user name, and ":" and password when one is set.
  std::string EscapedUserInfo() const;
  // The whole URL written back with the usual escaping.
  std::string String() const;
};

Result<URL> ParseURL(std::string_view raw);

// Query values per key, keys sorted (as EncodeQuery writes them), values in link order.
using QueryValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Pairs that fail to unescape, or that contain ";", are dropped.
QueryValues ParseQuery(std::string_view raw_query);
// The first value of `key`; empty when it is absent.
std::string QueryGet(const QueryValues& query, std::string_view key);
// Keys in order, "key=value" pairs joined with "&", both query-escaped.
std::string EncodeQuery(const QueryValues& query);

// "%XX" escapes decoded ("+" stays "+"); empty on a broken escape.
std::optional<std::string> PathUnescape(std::string_view text);

}  // namespace tarsel::adapter::convert
