// GET /dns/query (a JSON answer) and the DNS-over-HTTPS endpoint (RFC 8484).
#include <map>

#include "common/utils/base64.h"
#include "component/dns/message/message.h"
#include "component/resolver/resolver.h"
#include "hub/route/reply.h"
#include "hub/route/routes.h"

namespace tarsel::hub::route {

namespace {

namespace msg = component::dns::message;

// The type mnemonics, as the message library writes them ("A", "AAAA", "HTTPS" ...).
std::optional<uint16_t> TypeByName(const std::string& name) {
  static const std::map<std::string, uint16_t> table = [] {
    std::map<std::string, uint16_t> out;
    for (uint32_t t = 1; t < 65535; ++t) {
      std::string text = msg::TypeToString(static_cast<uint16_t>(t));
      if (!text.starts_with("TYPE")) out.emplace(std::move(text), static_cast<uint16_t>(t));
    }
    return out;
  }();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

nlohmann::json Records(const std::vector<msg::ResourceRecord>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& rr : records) {
    // The presentation text without its owner, TTL, class and type fields.
    std::string text = rr.String();
    for (int field = 0; field < 4; ++field) {
      const size_t tab = text.find('\t');
      text = tab == std::string::npos ? std::string() : text.substr(tab + 1);
    }
    list.push_back(
        nlohmann::json{{"TTL", rr.ttl}, {"data", text}, {"name", rr.name}, {"type", rr.rrtype}});
  }
  return list;
}

nlohmann::json AnswerJSON(const msg::Message& m) {
  nlohmann::json questions = nlohmann::json::array();
  for (const auto& q : m.question)
    questions.push_back(nlohmann::json{{"Name", q.name}, {"Qtype", q.qtype}, {"Qclass", q.qclass}});
  nlohmann::json out = {{"Status", m.header.rcode},           {"Question", questions},
                        {"TC", m.header.truncated},           {"RD", m.header.recursion_desired},
                        {"RA", m.header.recursion_available}, {"AD", m.header.authenticated_data},
                        {"CD", m.header.checking_disabled}};
  if (!m.answer.empty()) out["Answer"] = Records(m.answer);
  if (!m.ns.empty()) out["Authority"] = Records(m.ns);
  if (!m.extra.empty()) out["Additional"] = Records(m.extra);
  return out;
}

Task<void> queryDNS(Request& r, ResponseWriter& w) {
  auto resolver = component::resolver::DefaultResolver.load();
  if (!resolver) {
    co_await RenderError(w, 500, newError("DNS section is disabled"));
    co_return;
  }
  std::string type_name = r.Query("type");
  if (type_name.empty()) type_name = "A";
  std::optional<uint16_t> qtype = TypeByName(type_name);
  if (!qtype) {
    co_await RenderError(w, 400, newError("invalid query type"));
    co_return;
  }
  std::string name = r.Query("name");
  if (name.empty() || name.back() != '.') name += '.';
  msg::Message query = msg::Message::Query(0, name, *qtype);
  Result<msg::Message> answer = co_await resolver->ExchangeContext(std::move(query));
  if (!answer.ok()) {
    co_await RenderError(w, 500, newError(answer.error().text()));
    co_return;
  }
  co_await RenderJSON(w, 200, AnswerJSON(*answer));
}

Task<void> dohHandler(Request& r, ResponseWriter& w) {
  if (!component::resolver::DefaultResolver.load()) {
    co_await RenderPlain(w, 500, "DNS section is disabled");
    co_return;
  }
  std::vector<uint8_t> query;
  if (r.raw.method == "GET") {
    Result<std::vector<uint8_t>> decoded = common::utils::DecodeRawURLBase64(r.Query("dns"));
    if (!decoded.ok()) {
      co_await RenderPlain(w, 500, decoded.error().text());
      co_return;
    }
    query = std::move(*decoded);
  } else if (r.raw.method == "POST") {
    if (r.Header("Content-Type") != "application/dns-message") {
      co_await RenderPlain(w, 500, "invalid content-type");
      co_return;
    }
    Result<std::string> body = co_await ReadBody(r, 65535);
    if (!body.ok()) {
      co_await RenderPlain(w, 500, body.error().text());
      co_return;
    }
    query.assign(body->begin(), body->end());
  } else {
    co_await RenderPlain(w, 405, "method not allowed");
    co_return;
  }
  Result<std::vector<uint8_t>> answer =
      co_await component::resolver::RelayDnsPacket(std::move(query));
  if (!answer.ok()) {
    co_await RenderPlain(w, 500, answer.error().text());
    co_return;
  }
  w.Header().emplace_back("Content-Type", "application/dns-message");
  w.Header().emplace_back("Content-Length", std::to_string(answer->size()));
  if (Error err = co_await w.WriteHeader(200)) co_return;
  co_await w.Write(*answer);
}

}  // namespace

void dnsRouter(Router& r) {
  r.Handle("GET", "/dns/query", queryDNS);
}

void dohRoute(Router& r, const std::string& path, bool guarded) {
  r.Handle("", path, dohHandler, guarded);
  r.Handle("", path + (path.ends_with("/") ? "*" : "/*"), dohHandler, guarded);
}

}  // namespace tarsel::hub::route
