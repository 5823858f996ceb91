#include "listener/realm/api.h"

#include <arpa/inet.h>
#include <strings.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/net/conn/errors.h"
#include "log/log.h"

namespace tarsel::listener::realm {

namespace asio = boost::asio;
namespace h2 = component::http2;
using Json = nlohmann::json;

namespace {

// ---- values on the wire

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dotted IPv4 as Go's netip reads it: four decimal parts, no leading zeros.
bool ParseIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9')
      ++j;
    const std::string_view part = s.substr(i, j - i);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (parts == 4) return j == s.size();
    if (j >= s.size() || s[j] != '.') return false;
    i = j + 1;
  }
  return false;
}

bool ParseIPv6(std::string_view s) {
  const size_t percent = s.find('%');
  if (percent != std::string_view::npos && percent + 1 == s.size()) return false;  // empty zone
  const std::string text(s.substr(0, percent));
  in6_addr a;
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// "IP:port": dotted IPv4, or IPv6 in brackets (a zone allowed); no host names.
bool IsSocketAddress(const std::string& s) {
  const size_t colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string_view host(s.data(), colon);
  const std::string_view port(s.data() + colon + 1, s.size() - colon - 1);
  if (!AllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return ParseIPv6(host.substr(1, host.size() - 2));
  return ParseIPv4(host);
}

// The canonical text of an IP (IPv4-mapped IPv6 written as IPv4); none when it is not one.
std::optional<std::string> CanonicalIP(std::string_view text) {
  std::string s(text);
  std::string zone;
  if (const size_t p = s.find('%'); p != std::string::npos) {
    zone = s.substr(p);
    s.resize(p);
  }
  char out[INET6_ADDRSTRLEN];
  if (zone.empty() && ParseIPv4(s)) return s;
  in6_addr a6;
  if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    in_addr a4;
    std::memcpy(&a4, &a6.s6_addr[12], 4);
    inet_ntop(AF_INET, &a4, out, sizeof out);
    return std::string(out);
  }
  inet_ntop(AF_INET6, &a6, out, sizeof out);
  return std::string(out) + zone;
}

// Go's net.SplitHostPort, host part only: "[v6]:port" or "host:port" with one colon.
std::optional<std::string> HostOfHostPort(const std::string& s) {
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return std::nullopt;
    return s.substr(1, close - 1);
  }
  const size_t colon = s.find(':');
  if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos)
    return std::nullopt;
  return s.substr(0, colon);
}

// ---- JSON

// Go's encoder: keys in order, "<", ">", "&" and the two line separators escaped, bad UTF-8
// replaced, and a line feed.
std::string Encode(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

// The body, as far as it goes up to one byte over the limit; none when it breaks off.
nc::Task<std::optional<std::string>> ReadBody(h2::ServerRequest& r) {
  std::string body;
  if (!r.body) co_return body;
  std::vector<uint8_t> buf(kMaxBody + 1);
  while (body.size() <= kMaxBody) {
    nc::IoResult rd = co_await r.body->Read(std::span(buf).first(kMaxBody + 1 - body.size()));
    body.append(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(rd.n));
    if (Is(rd.err, nc::kEOF)) break;
    if (rd.err) co_return std::nullopt;
  }
  co_return body;
}

using Body = RequestBody;

const Json* Key(const Json& object, const char* name) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (strcasecmp(it.key().c_str(), name) == 0) {
      found = &it.value();
      if (it.key() == name) break;
    }
  }
  return found;
}

std::optional<Body> DecodeBody(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  return DecodeRequestBody(*raw);
}

// ---- answers

nc::Task<void> Reply(h2::ResponseWriter& w, int status, const Json& body) {
  const std::string text = Encode(body);
  w.Header().emplace_back("content-type", "application/json");
  w.Header().emplace_back("content-length", std::to_string(text.size()));
  (void)co_await w.WriteHeader(status);
  (void)co_await w.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

nc::Task<void> Fail(h2::ResponseWriter& w, int status, const char* code, std::string message) {
  const Json body = {{"error", code}, {"message", std::move(message)}};
  co_await Reply(w, status, body);
}

nc::Task<void> NoContent(h2::ResponseWriter& w) {
  (void)co_await w.WriteHeader(204);
}

std::string Bearer(const h2::ServerRequest& r) {
  const std::string h = h2::GetField(r.fields, "authorization");
  if (h.size() < 7 || h.compare(0, 7, "Bearer ") != 0) return "";
  return h.substr(7);
}

// ---- routes

struct Route {
  enum Kind { kRealm, kEvents, kHeartbeat, kConnect, kConnectResponse, kUnknown } kind = kUnknown;
  std::string id, nonce;
};

Route Parse(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  Route r;
  if (path.rfind("/v1/", 0) != 0) return r;
  std::vector<std::string> parts;
  size_t i = 4;
  for (;;) {
    const size_t slash = path.find('/', i);
    parts.push_back(path.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  for (const std::string& p : parts) {
    if (p.empty()) return r;
  }
  r.id = parts[0];
  if (parts.size() == 1) {
    r.kind = Route::kRealm;
  } else if (parts.size() == 2 && parts[1] == "events") {
    r.kind = Route::kEvents;
  } else if (parts.size() == 2 && parts[1] == "heartbeat") {
    r.kind = Route::kHeartbeat;
  } else if (parts.size() == 2 && parts[1] == "connect") {
    r.kind = Route::kConnect;
  } else if (parts.size() == 3 && parts[1] == "connects") {
    r.kind = Route::kConnectResponse;
    r.nonce = parts[2];
  }
  return r;
}

class Api {
 public:
  explicit Api(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  nc::Task<void> Serve(h2::ServerRequest& r, h2::ResponseWriter& w) {
    const Route route = Parse(r.path);
    if (route.kind == Route::kUnknown) co_return co_await Fail(w, 404, "not_found", "unknown path");
    const bool realm_path = route.kind == Route::kRealm;
    const bool allowed =
        realm_path ? (r.method == "POST" || r.method == "DELETE")
                   : (route.kind == Route::kEvents ? r.method == "GET" : r.method == "POST");
    if (!allowed) co_return co_await Fail(w, 405, "bad_request", "method not allowed");
    if (!store_->NameAccepted(route.id))
      co_return co_await Fail(w, 400, "bad_request", "invalid realm name");
    const std::string client = ClientAddress(r, store_->ProxyHeader());
    switch (route.kind) {
      case Route::kRealm:
        if (r.method == "POST") co_return co_await Register(r, w, route.id, client);
        co_return co_await Deregister(r, w, route.id, client);
      case Route::kEvents:
        co_return co_await Events(r, w, route.id, client);
      case Route::kHeartbeat:
        co_return co_await Heartbeat(r, w, route.id, client);
      case Route::kConnect:
        co_return co_await Connect(r, w, route.id, client);
      case Route::kConnectResponse:
        co_return co_await ConnectResponse(r, w, route, client);
      case Route::kUnknown:
        break;
    }
  }

 private:
  nc::Task<void> BadRealmToken(h2::ResponseWriter& w, const std::string& id,
                               const std::string& client) {
    log::Debugln("[RealmServer] invalid realm token for %s from %s", id, client);
    co_await Fail(w, 401, "invalid_token", "invalid realm token");
  }

  nc::Task<void> BadSessionToken(h2::ResponseWriter& w, const std::string& id,
                                 const std::string& client) {
    log::Debugln("[RealmServer] invalid session token for %s from %s", id, client);
    co_await Fail(w, 401, "invalid_token", "invalid session token");
  }

  SessionPtr Session(const h2::ServerRequest& r, const std::string& id) {
    const std::string token = Bearer(r);
    if (token.empty()) return nullptr;
    return store_->SessionByToken(token, id);
  }

  // What register and connect both open with: the realm token, then a JSON body whose
  // addresses pass the checks. Empty when it fails, the failure answered.
  nc::Task<std::optional<Body>> AddressedBody(h2::ServerRequest& r, h2::ResponseWriter& w,
                                              const std::string& id, const std::string& client) {
    if (!store_->RealmTokenMatches(Bearer(r))) {
      co_await BadRealmToken(w, id, client);
      co_return std::nullopt;
    }
    std::optional<Body> body = DecodeBody(co_await ReadBody(r));
    if (!body || body->empty) {
      co_await Fail(w, 400, "bad_request", "invalid json");
      co_return std::nullopt;
    }
    const std::vector<std::string> addresses = body->addresses.value_or(std::vector<std::string>{});
    if (auto bad = CheckAddresses(addresses)) {
      co_await Fail(w, 400, "bad_request", *bad);
      co_return std::nullopt;
    }
    co_return body;
  }

  nc::Task<void> Register(h2::ServerRequest& r, h2::ResponseWriter& w, const std::string& id,
                          const std::string& client) {
    std::optional<Body> body = co_await AddressedBody(r, w, id, client);
    if (!body) co_return;
    const std::vector<std::string> addresses = body->addresses.value_or(std::vector<std::string>{});
    std::string token;
    switch (store_->Register(id, addresses, client, token)) {
      case Store::RegisterOutcome::kTaken:
        log::Debugln("[RealmServer] realm %s already registered (from %s)", id, client);
        co_return co_await Fail(w, 409, "realm_taken", "realm already registered");
      case Store::RegisterOutcome::kGlobalLimit:
        log::Debugln("[RealmServer] realm %s refused: global limit (from %s)", id, client);
        co_return co_await Fail(w, 429, "realm_limit_reached", "global realm limit reached");
      case Store::RegisterOutcome::kAddressLimit:
        log::Debugln("[RealmServer] realm %s refused: per-ip limit (from %s)", id, client);
        co_return co_await Fail(w, 429, "ip_limit_reached", "per-ip realm limit reached");
      case Store::RegisterOutcome::kOk:
        break;
    }
    log::Debugln("[RealmServer] realm %s registered from %s with %d addresses", id, client,
                 static_cast<int>(addresses.size()));
    const Json answer = {{"session_id", token}, {"ttl", kTtl.count()}};
    co_await Reply(w, 200, answer);
  }

  nc::Task<void> Deregister(h2::ServerRequest& r, h2::ResponseWriter& w, const std::string& id,
                            const std::string& client) {
    SessionPtr s = Session(r, id);
    if (!s) co_return co_await BadSessionToken(w, id, client);
    store_->RemoveSession(s);
    log::Debugln("[RealmServer] realm %s deregistered from %s", id, client);
    co_await NoContent(w);
  }

  nc::Task<void> Heartbeat(h2::ServerRequest& r, h2::ResponseWriter& w, const std::string& id,
                           const std::string& client) {
    SessionPtr s = Session(r, id);
    if (!s) co_return co_await BadSessionToken(w, id, client);
    std::optional<Body> body = DecodeBody(co_await ReadBody(r));
    if (!body) co_return co_await Fail(w, 400, "bad_request", "invalid json");
    if (body->addresses) {
      if (auto bad = CheckAddresses(*body->addresses))
        co_return co_await Fail(w, 400, "bad_request", *bad);
    }
    if (!store_->Renew(s, body->addresses)) {
      log::Debugln("[RealmServer] heartbeat for %s from %s: session closed", id, client);
      co_return co_await Fail(w, 401, "invalid_token", "invalid session token");
    }
    log::Debugln("[RealmServer] heartbeat for %s from %s (addresses updated: %s)", id, client,
                 body->addresses ? "yes" : "no");
    if (!store_->SendEvent(s, Event{"heartbeat_ack", R"({"ttl":60})"}))
      log::Debugln("[RealmServer] heartbeat_ack for %s dropped", id);
    const Json answer = {{"ttl", kTtl.count()}};
    co_await Reply(w, 200, answer);
  }

  nc::Task<void> Events(h2::ServerRequest& r, h2::ResponseWriter& w, const std::string& id,
                        const std::string& client) {
    SessionPtr s = Session(r, id);
    if (!s) co_return co_await BadSessionToken(w, id, client);
    w.Header().emplace_back("content-type", "text/event-stream");
    w.Header().emplace_back("cache-control", "no-cache");
    w.Header().emplace_back("connection", "keep-alive");
    if (Error err = co_await w.WriteHeader(200)) co_return;
    log::Debugln("[RealmServer] event stream of %s opened from %s", id, client);
    auto ex = co_await asio::this_coro::executor;
    // Over HTTP/1.1 the connection is ours from here: a read that ends tells that the owner
    // went away. The stream is ended by hand and the connection closed with it.
    Result<nc::ConnPtr> taken = w.Hijack();
    auto gone = std::make_shared<bool>(false);
    auto current = std::make_shared<std::shared_ptr<Waker>>();
    if (taken) {
      asio::co_spawn(
          ex,
          [conn = *taken, gone, current]() -> nc::Task<void> {
            (void)conn->SetReadDeadline(nc::kNoDeadline);
            std::vector<uint8_t> sink(512);
            for (;;) {
              nc::IoResult rd = co_await conn->Read(sink);
              if (rd.err) break;
            }
            *gone = true;
            if (*current) (*current)->Fire();
          },
          asio::detached);
    }
    for (;;) {
      auto waker = std::make_shared<Waker>(ex);
      *current = waker;
      if (*gone) break;
      Event e;
      const Store::Next next = store_->NextEvent(s, e, waker);
      if (next == Store::Next::kDone) {
        log::Debugln("[RealmServer] event stream of %s ended with its session", id);
        break;
      }
      if (next == Store::Next::kWaiting) {
        co_await waker->Wait(nc::kNoDeadline);
        continue;
      }
      const std::string text = "event: " + e.kind + "\ndata: " + e.data + "\n\n";
      nc::IoResult wr =
          co_await w.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      if (wr.err) break;
    }
    if (*gone) log::Debugln("[RealmServer] event stream of %s ended: %s went away", id, client);
    if (taken) {
      static const uint8_t kLast[] = {'0', '\r', '\n', '\r', '\n'};
      if (!*gone) (void)co_await (*taken)->Write(kLast);
      (*taken)->Close();
    }
  }

  nc::Task<void> Connect(h2::ServerRequest& r, h2::ResponseWriter& w, const std::string& id,
                         const std::string& client) {
    std::optional<Body> body = co_await AddressedBody(r, w, id, client);
    if (!body) co_return;
    const std::vector<std::string> addresses = body->addresses.value_or(std::vector<std::string>{});
    if (auto bad = CheckHex("nonce", body->nonce, 32))
      co_return co_await Fail(w, 400, "bad_request", *bad);
    if (auto bad = CheckHex("obfs", body->obfs, 64))
      co_return co_await Fail(w, 400, "bad_request", *bad);
    std::vector<std::string> answer;
    SessionPtr s = store_->LiveRealm(id, answer);
    if (!s) {
      log::Debugln("[RealmServer] connect to unknown realm %s from %s", id, client);
      co_return co_await Fail(w, 404, "realm_not_found", "realm not registered");
    }
    std::shared_ptr<Pending> pending = store_->RegisterPending(s, body->nonce);
    if (!pending) {
      log::Debugln("[RealmServer] connect to %s from %s: too many attempts", id, client);
      co_return co_await Fail(w, 503, "rate_limited", "too many in-flight connect attempts");
    }
    const Json punch = Json{{"addresses", addresses}, {"nonce", body->nonce}, {"obfs", body->obfs}};
    std::string data = Encode(punch);
    data.pop_back();
    if (!store_->SendEvent(s, Event{"punch", std::move(data)})) {
      store_->CancelPending(s, body->nonce);
      log::Debugln("[RealmServer] connect to %s from %s: event buffer full", id, client);
      co_return co_await Fail(w, 503, "rate_limited", "server event buffer full");
    }
    log::Debugln("[RealmServer] punch for %s queued (caller %d addresses, owner %d)", id,
                 static_cast<int>(addresses.size()), static_cast<int>(answer.size()));
    auto ex = co_await asio::this_coro::executor;
    const nc::Deadline until = nc::Clock::now() + kConnectWait;
    bool ended = false;
    for (;;) {
      auto waker = std::make_shared<Waker>(ex);
      std::vector<std::string> fresh;
      const Store::Answer a = store_->CheckPending(pending, fresh, waker);
      if (a == Store::Answer::kAnswered) {
        log::Debugln("[RealmServer] owner of %s answered with %d addresses", id,
                     static_cast<int>(fresh.size()));
        answer = std::move(fresh);
        break;
      }
      if (a == Store::Answer::kClosed) {
        ended = true;
        break;
      }
      if (nc::Clock::now() >= until) {
        log::Debugln("[RealmServer] owner of %s did not answer in time", id);
        break;
      }
      co_await waker->Wait(until);
    }
    store_->CancelPending(s, body->nonce);
    if (ended) {
      log::Debugln("[RealmServer] session of %s ended during a connect", id);
      co_return co_await Fail(w, 404, "realm_not_found", "realm not registered");
    }
    const Json reply = {{"addresses", answer}, {"nonce", body->nonce}, {"obfs", body->obfs}};
    co_await Reply(w, 200, reply);
  }

  nc::Task<void> ConnectResponse(h2::ServerRequest& r, h2::ResponseWriter& w, const Route& route,
                                 const std::string& client) {
    if (auto bad = CheckHex("nonce", route.nonce, 32))
      co_return co_await Fail(w, 400, "bad_request", *bad);
    SessionPtr s = Session(r, route.id);
    if (!s) co_return co_await BadSessionToken(w, route.id, client);
    std::optional<Body> body = DecodeBody(co_await ReadBody(r));
    if (!body || body->empty) co_return co_await Fail(w, 400, "bad_request", "invalid json");
    const std::vector<std::string> addresses = body->addresses.value_or(std::vector<std::string>{});
    if (auto bad = CheckAddresses(addresses)) co_return co_await Fail(w, 400, "bad_request", *bad);
    if (!store_->DeliverPending(s, route.nonce, addresses)) {
      log::Debugln("[RealmServer] answer for %s without a pending attempt (nonce %s)", route.id,
                   route.nonce);
      co_return co_await Fail(w, 404, "attempt_not_found", "no pending attempt for nonce");
    }
    log::Debugln("[RealmServer] answer for %s delivered with %d addresses", route.id,
                 static_cast<int>(addresses.size()));
    co_await NoContent(w);
  }

  std::shared_ptr<Store> store_;
};

}  // namespace

std::optional<RequestBody> DecodeRequestBody(const std::string& raw) {
  if (raw.size() > kMaxBody) return std::nullopt;
  RequestBody b;
  if (raw.find_first_not_of(" \t\r\n") == std::string::npos) {
    b.empty = true;
    return b;
  }
  Json v;
  try {
    std::istringstream in(raw);
    in >> v;  // reads one value and leaves the rest
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (v.is_null()) return b;
  if (!v.is_object()) return std::nullopt;
  if (const Json* a = Key(v, "addresses"); a && !a->is_null()) {
    if (!a->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const Json& e : *a) {
      if (e.is_null()) {
        list.emplace_back();
      } else if (e.is_string()) {
        list.push_back(e.get<std::string>());
      } else {
        return std::nullopt;
      }
    }
    b.addresses = std::move(list);
  }
  for (auto [name, field] : {std::pair{"nonce", &b.nonce}, std::pair{"obfs", &b.obfs}}) {
    if (const Json* f = Key(v, name); f && !f->is_null()) {
      if (!f->is_string()) return std::nullopt;
      *field = f->get<std::string>();
    }
  }
  return b;
}

std::optional<std::string> CheckAddresses(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return "at least one address required";
  if (addresses.size() > kMaxAddresses)
    return "too many addresses (max " + std::to_string(kMaxAddresses) + ")";
  for (const std::string& a : addresses) {
    if (!IsSocketAddress(a)) return "invalid address: " + a;
  }
  return std::nullopt;
}

std::optional<std::string> CheckHex(const std::string& name, const std::string& value,
                                    size_t length) {
  if (value.size() != length)
    return name + " must be " + std::to_string(length) + " hex characters";
  if (!std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(c) != 0; }))
    return name + " must be valid hex";
  return std::nullopt;
}

std::string ClientAddress(const h2::ServerRequest& r, const std::string& header) {
  const bool peer_local = r.remote.IsIP() && r.remote.IP().is_loopback();
  // A forwarding header is only believed from a proxy on this machine: anyone else could
  // name any address and dodge the per-address limit.
  if (!header.empty() && peer_local) {
    std::string value = h2::GetField(r.fields, header);
    if (!value.empty()) {
      value = value.substr(0, value.find(','));
      const size_t b = value.find_first_not_of(" \t");
      const size_t e = value.find_last_not_of(" \t");
      value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
      const std::string host = HostOfHostPort(value).value_or(value);
      if (auto ip = CanonicalIP(host)) return *ip;
    }
  }
  if (r.remote.IsIP()) {
    boost::asio::ip::address ip = r.remote.IP();
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
      ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    return ip.to_string();
  }
  const std::string text = r.remote.String();
  const std::string host = HostOfHostPort(text).value_or(text);
  return CanonicalIP(host).value_or(host);
}

h2::Handler NewHandler(std::shared_ptr<Store> store) {
  auto api = std::make_shared<Api>(std::move(store));
  return [api](h2::ServerRequest& r, h2::ResponseWriter& w) { return api->Serve(r, w); };
}

}  // namespace tarsel::listener::realm
