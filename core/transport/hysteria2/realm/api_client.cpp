#include "transport/hysteria2/realm/api_client.h"

#include <nlohmann/json.hpp>

namespace tarsel::transport::hysteria2::realm {

using component::http::Header;
using component::http::Response;
using Json = nlohmann::json;

namespace {

std::string AddressesBody(const std::vector<std::string>& addresses) {
  return Json{{"addresses", addresses}}.dump();
}

// The text of a refused request (the engine's HTTP client keeps no body of a refusal).
Error Refused(const std::string& op, const Response& r) {
  Error err = Error::New("realm " + op + ": " + r.StatusLine);
  if (r.Status == 401 && op != "register" && op != "connect")
    return Error::Wrapping(err.text(), {ErrSessionLost()});
  return err;
}

}  // namespace

bool InClearText(const RealmEndpoint& endpoint) {
  std::string scheme = endpoint.server_url.substr(0, endpoint.server_url.find(':'));
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http";
}

const Error& ErrSessionLost() {
  static const Error sentinel = Error::New("realm session lost");
  return sentinel;
}

ApiClient::ApiClient(RealmEndpoint endpoint) : endpoint_(std::move(endpoint)) {
  while (!endpoint_.server_url.empty() && endpoint_.server_url.back() == '/')
    endpoint_.server_url.pop_back();
}

std::string ApiClient::Url(const std::string& suffix) const {
  return endpoint_.server_url + "/v1/" + endpoint_.realm_id + suffix;
}

nc::Task<Result<Response>> ApiClient::Call(ContextPtr ctx, std::string op, std::string method,
                                           std::string suffix, std::string token,
                                           std::string body) {
  Header header{{"Authorization", {"Bearer " + token}}};
  if (!body.empty()) header["Content-Type"] = {"application/json"};
  auto request = component::http::HttpRequest(ctx, Url(suffix), method, std::move(header),
                                              std::move(body), endpoint_.http);
  Result<Response> r = co_await std::move(request);
  if (!r) co_return Error::Wrapping("realm " + op + ": " + r.error().text(), {r.error()});
  if (r->Status < 200 || r->Status > 299) co_return Refused(op, *r);
  co_return r;
}

nc::Task<Result<std::string>> ApiClient::Register(ContextPtr ctx,
                                                  std::vector<std::string> addresses) {
  auto r = co_await Call(ctx, "register", "POST", "", endpoint_.token, AddressesBody(addresses));
  if (!r) co_return r.error();
  const Json j = Json::parse(r->Body, nullptr, false);
  if (!j.is_object() || !j.contains("session_id") || !j["session_id"].is_string())
    co_return Error::New("realm register: answer without a session");
  co_return j["session_id"].get<std::string>();
}

nc::Task<Error> ApiClient::Heartbeat(ContextPtr ctx, std::string session,
                                     std::vector<std::string> addresses) {
  auto r = co_await Call(ctx, "heartbeat", "POST", "/heartbeat", session,
                         addresses.empty() ? std::string() : AddressesBody(addresses));
  co_return r ? Error() : r.error();
}

nc::Task<Error> ApiClient::Deregister(ContextPtr ctx, std::string session) {
  auto r = co_await Call(ctx, "deregister", "DELETE", "", session, "");
  co_return r ? Error() : r.error();
}

nc::Task<Error> ApiClient::Answer(ContextPtr ctx, std::string session, std::string nonce,
                                  std::vector<std::string> addresses) {
  auto r = co_await Call(ctx, "connect answer", "POST", "/connects/" + nonce, session,
                         AddressesBody(addresses));
  co_return r ? Error() : r.error();
}

nc::Task<Error> ApiClient::Events(ContextPtr ctx, std::string session,
                                  std::function<void(RealmEvent)> on_event) {
  auto parser = std::make_shared<EventStreamParser>();
  auto on_body = [parser, on_event](std::string_view bytes) {
    for (auto& e : parser->Feed(bytes))
      on_event(std::move(e));
    return true;
  };
  auto streaming = component::http::HttpStream(ctx, Url("/events"), "GET",
                                               Header{{"Authorization", {"Bearer " + session}}}, "",
                                               endpoint_.http, on_body);
  Result<Response> r = co_await std::move(streaming);
  if (!r) co_return Error::Wrapping("realm events: " + r.error().text(), {r.error()});
  if (r->Status < 200 || r->Status > 299) co_return Refused("events", *r);
  co_return Error::New("realm events: the stream ended");
}

nc::Task<Result<ConnectAnswer>> ApiClient::Connect(ContextPtr ctx,
                                                   std::vector<std::string> addresses,
                                                   std::string nonce, std::string obfs) {
  const std::string body = Json{{"addresses", addresses}, {"nonce", nonce}, {"obfs", obfs}}.dump();
  auto r = co_await Call(ctx, "connect", "POST", "/connect", endpoint_.token, body);
  if (!r) co_return r.error();
  const Json j = Json::parse(r->Body, nullptr, false);
  ConnectAnswer a;
  if (!j.is_object() || !j.contains("addresses") || !j["addresses"].is_array())
    co_return Error::New("realm connect: answer without addresses");
  for (const auto& v : j["addresses"])
    if (v.is_string()) a.addresses.push_back(v.get<std::string>());
  if (j.contains("nonce") && j["nonce"].is_string()) a.nonce = j["nonce"].get<std::string>();
  if (j.contains("obfs") && j["obfs"].is_string()) a.obfs = j["obfs"].get<std::string>();
  co_return a;
}

}  // namespace tarsel::transport::hysteria2::realm
