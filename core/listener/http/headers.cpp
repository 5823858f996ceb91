#include "listener/http/headers.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <vector>

namespace tarsel::listener::http {
namespace {

template <class F>
void ForEachToken(std::string_view value, F&& f) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    std::string token(value.substr(start, comma - start));
    boost::algorithm::trim(token);
    f(token);
    start = comma + 1;
  }
}

}  // namespace

void RemoveProxyHeaders(beast_http::fields& h) {
  h.erase("Proxy-Connection");
  h.erase(beast_http::field::proxy_authenticate);
  h.erase(beast_http::field::proxy_authorization);
}

void RemoveHopByHopHeaders(beast_http::fields& h) {
  RemoveProxyHeaders(h);
  h.erase(beast_http::field::te);
  h.erase("Trailers");
  h.erase(beast_http::field::transfer_encoding);
  h.erase(beast_http::field::upgrade);
  auto it = h.find(beast_http::field::connection);
  if (it == h.end()) return;
  std::string value(it->value());
  h.erase(beast_http::field::connection);
  std::vector<std::string> named;
  ForEachToken(value, [&](const std::string& token) {
    if (!token.empty()) named.push_back(token);
  });
  for (const auto& name : named)
    h.erase(name);  // field names compare without case
}

std::string RemoveExtraHTTPHostPort(std::string_view host) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.substr(colon + 1) != "80") return std::string(host);
  std::string_view name = host.substr(0, colon);
  if (name.starts_with('[')) {
    if (!name.ends_with(']')) return std::string(host);
    return std::string(name);
  }
  if (name.find(':') != std::string_view::npos) return std::string(host);  // bare IPv6, no port
  return std::string(name);
}

bool IsUpgradeRequest(const beast_http::fields& h) {
  bool found = false;
  auto range = h.equal_range(beast_http::field::connection);
  for (auto it = range.first; it != range.second; ++it) {
    ForEachToken(it->value(), [&](const std::string& token) {
      if (boost::algorithm::iequals(token, "Upgrade")) found = true;
    });
  }
  return found;
}

namespace {

void AppendVersion(std::string& out, unsigned version) {
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
}

void AppendFields(std::string& out, const beast_http::fields& h) {
  for (const auto& f : h) {
    out += f.name_string();
    out += ": ";
    out += f.value();
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

void AppendHead(std::string& out, const beast_http::request_header<>& h) {
  out += h.method_string();
  out += ' ';
  out += h.target();
  out += ' ';
  AppendVersion(out, h.version());
  out += "\r\n";
  AppendFields(out, h);
}

void AppendHead(std::string& out, const beast_http::response_header<>& h) {
  AppendVersion(out, h.version());
  const unsigned code = h.result_int();
  out += ' ';
  out += static_cast<char>('0' + code / 100 % 10);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  std::string_view reason = h.reason();
  if (reason.empty()) reason = beast_http::obsolete_reason(h.result());
  out += reason;
  out += "\r\n";
  AppendFields(out, h);
}

std::string ParseBasicProxyAuthorization(const beast_http::fields& h) {
  auto it = h.find(beast_http::field::proxy_authorization);
  if (it == h.end()) return {};
  std::string_view v = it->value();
  if (v.size() < 6 || !boost::algorithm::iequals(v.substr(0, 6), "Basic ")) return {};
  return std::string(v.substr(6));
}

}  // namespace tarsel::listener::http
