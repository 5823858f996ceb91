/*
 * Carries the client's XHTTP requests over HTTP/2 or HTTP/1.1 behind one interface, and passes
 * HTTP/3 on to its own transport. Open() sends the head, plus the body when its length is known,
 * and returns an exchange on which the caller streams the rest of the upload and reads the answer.
 * Over HTTP/2, exchanges are streams of a shared transport; over HTTP/1.1, each one has a
 * connection to itself, which its destructor returns to the idle pool or closes. When the protocol
 * is known only after the handshake, the negotiating transport dials first, picks one of the two
 * and gives it the connection already made.
 */
#include "transport/xhttp/transport.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <deque>
#include <mutex>
#include <optional>

#include "common/net/conn/errors.h"
#include "component/http/chunk.h"
#include "component/http/message_io.h"
#include "component/http2/transport.h"
#include "transport/xhttp/http3_transport.h"

namespace tarsel::transport::xhttp {

namespace conn = common::net::conn;
namespace http2 = component::http2;
namespace beast_http = boost::beast::http;
using conn::IoResult;
using conn::Task;

namespace {

// Gives the status line's text, such as "404 Not Found" for 404. A code Beast does not know gets
// Beast's placeholder as its reason.
std::string StatusText(int status) {
  return std::to_string(status) + " " +
         std::string(
             beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(status))));
}

// Dials and then wraps the connection; h2 is passed on to the wrapper. Both functions are taken by
// reference, so they must outlive the coroutine, which may be suspended in either.
Task<Result<conn::ConnPtr>> DialWrapped(const DialRawFunc& dial, const WrapTLSFunc& wrap, bool h2) {
  auto raw = co_await dial();
  if (!raw) co_return raw.error();
  auto wrapped = co_await wrap(*raw, h2);
  // After a failed wrap the caller gets only the error, so the raw connection has to be closed
  // here.
  if (!wrapped) {
    (*raw)->Close();
    co_return wrapped.error();
  }
  co_return *wrapped;
}

// ---- HTTP/2 ----

class H2Exchange final : public Exchange {
 public:
  H2Exchange(http2::StreamPtr stream, conn::Addr local, conn::Addr remote)
      : stream_(std::move(stream)), local_(local), remote_(remote) {}
  Task<IoResult> WriteBody(std::span<const uint8_t> p) override {
    auto r = co_await stream_->Write(p);
    co_return r;
  }
  // Ends only the sending side; the answer can still be read afterwards.
  Task<Error> CloseBody() override {
    auto err = co_await stream_->CloseWrite();
    co_return err;
  }
  Task<Result<ResponseHead>> Response() override {
    auto head = co_await stream_->Response();
    if (!head) co_return head.error();
    co_return ResponseHead{head->status, StatusText(head->status), head->fields};
  }
  Task<IoResult> ReadBody(std::span<uint8_t> p) override {
    auto r = co_await stream_->Read(p);
    co_return r;
  }
  http2::Fields Trailers() override { return stream_->Trailers(); }
  // Resets this stream alone, since other exchanges may be using the same connection.
  void Cancel() override { stream_->Reset(); }
  conn::Addr LocalAddr() override { return local_; }
  conn::Addr RemoteAddr() override { return remote_; }

 private:
  http2::StreamPtr stream_;
  conn::Addr local_;
  conn::Addr remote_;
};

class H2Transport final : public HttpTransport {
 public:
  H2Transport(DialRawFunc dial, WrapTLSFunc wrap, int keep_alive_secs) {
    http2::TransportOptions options;
    options.dial = [dial = std::move(dial), wrap = std::move(wrap)]() {
      return DialWrapped(dial, wrap, true);
    };
    // A negative value leaves the ping interval at its default, 0 means 45 seconds, and anything
    // else is taken as seconds, so 20 pings every 20 seconds.
    if (keep_alive_secs >= 0) {
      options.settings.ping_interval =
          std::chrono::seconds(keep_alive_secs == 0 ? 45 : keep_alive_secs);
    }
    transport_ = std::make_shared<http2::Transport>(std::move(options));
  }
  Task<Result<ExchangePtr>> Open(Request req) override {
    http2::ClientRequest out;
    out.method = req.method;
    out.scheme = req.scheme;
    out.authority = req.host;
    out.path = req.Target();
    for (const auto& [name, values] : req.header.Entries()) {
      std::string lower;
      // HTTP/2 requires field names in lower case. Host is left out because it already travels as
      // the authority.
      for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (lower == "host") continue;
      for (const auto& v : values)
        out.fields.emplace_back(lower, v);
    }
    // A negative length means the size is unknown: no content-length is sent, and the caller
    // streams the body with WriteBody() and ends it with CloseBody(). Otherwise the whole body is
    // in req.body and is sent and closed below.
    const bool fixed = req.content_length >= 0;
    if (fixed) out.fields.emplace_back("content-length", std::to_string(req.content_length));
    out.has_body = req.has_body;
    // Filled by the callback once the stream has its connection. It is shared so that the pair
    // lasts as long as either the callback or this coroutine needs it.
    auto addrs = std::make_shared<std::pair<conn::Addr, conn::Addr>>();
    http2::ConnectionObtained obtained = [addrs](const conn::Addr& local,
                                                 const conn::Addr& remote) {
      addrs->first = local;
      addrs->second = remote;
    };
    // Named: g++ 12 destroys temporaries of a co_await expression too early.
    Task<Result<http2::StreamPtr>> opening = transport_->Open(std::move(out), std::move(obtained));
    auto stream = co_await std::move(opening);
    if (!stream) co_return stream.error();
    auto ex = std::make_shared<H2Exchange>(*stream, addrs->first, addrs->second);
    if (req.has_body && fixed) {
      if (!req.body.empty()) {
        auto r = co_await (*stream)->Write(
            {reinterpret_cast<const uint8_t*>(req.body.data()), req.body.size()});
        if (r.err) co_return r.err;
      }
      if (Error err = co_await (*stream)->CloseWrite()) co_return err;
    }
    co_return ExchangePtr(ex);
  }
  void Close() override { transport_->CloseAll(); }
  void CloseIdleConnections() override { transport_->CloseIdleConnections(); }

 private:
  std::shared_ptr<http2::Transport> transport_;
};

// ---- HTTP/1.1 ----

// Connections whose last answer allowed another request on them, newest last. One that idled
// past kMaxIdle is closed rather than reused (the server may be closing it).
class IdleConns {
 public:
  static constexpr size_t kMax = 8;
  static constexpr auto kMaxIdle = std::chrono::seconds(30);

  void Put(conn::ConnPtr c) {
    std::lock_guard lock(mu_);
    // A connection that comes back after CloseAll(), or when eight are already kept, is closed
    // instead of stored.
    if (closed_ || conns_.size() >= kMax) {
      c->Close();
      return;
    }
    conns_.emplace_back(std::move(c), conn::Clock::now());
  }
  conn::ConnPtr Take() {
    std::lock_guard lock(mu_);
    // Looks at the newest first. With connections idle for 40, 35 and 5 seconds, the first call
    // returns the last one; the next call closes the other two and returns null, which tells the
    // caller to dial.
    while (!conns_.empty()) {
      auto [c, since] = std::move(conns_.back());
      conns_.pop_back();
      if (conn::Clock::now() - since < kMaxIdle) return c;
      c->Close();
    }
    return nullptr;
  }
  void CloseAll() {
    std::lock_guard lock(mu_);
    // Stays set, so that exchanges still running at this point don't put their connections back
    // later.
    closed_ = true;
    CloseKeptLocked();
  }
  // Closes the kept connections; later ones are kept again.
  void CloseKept() {
    std::lock_guard lock(mu_);
    CloseKeptLocked();
  }

 private:
  // The caller must hold mu_, which is not recursive.
  void CloseKeptLocked() {
    for (auto& [c, since] : conns_)
      c->Close();
    conns_.clear();
  }

  std::mutex mu_;
  bool closed_ = false;
  std::deque<std::pair<conn::ConnPtr, conn::Clock::time_point>> conns_;
};

// One request and its answer on a connection that no other exchange uses meanwhile. Dropping the
// last reference decides what becomes of the connection.
class H1Exchange final : public Exchange {
 public:
  // conn_ is declared before in_, so it is copied from c before c is moved into the reader. The
  // pool is held weakly: once the transport is gone, the connection closes instead of being kept.
  H1Exchange(conn::ConnPtr c, bool chunked, std::weak_ptr<IdleConns> idle)
      : conn_(c), in_(std::move(c)), chunked_(chunked), idle_(std::move(idle)) {
    parser_.header_limit(64 * 1024);
    // A download can run without end, so Beast's default limit on the body size has to be lifted.
    parser_.body_limit(boost::none);
  }
  // The connection serves the next request when this one went through whole and the answer
  // allows it (HTTP/1.1 keep-alive); otherwise it closes.
  ~H1Exchange() override {
    auto idle = idle_.lock();
    if (idle && Reusable()) {
      idle->Put(std::move(conn_));
      return;
    }
    conn_->Close();
  }

  // Frames the bytes as a chunk, so it fits only a request that Open() sent as chunked.
  Task<IoResult> WriteBody(std::span<const uint8_t> p) override {
    auto r = co_await component::http::WriteChunk(*conn_, p);
    co_return r;
  }
  Task<Error> CloseBody() override {
    // A body of known length went out with the head, so there is nothing to end. The flag is set
    // before the write, so a second call never sends another last chunk.
    if (!chunked_ || body_closed_) co_return Error{};
    body_closed_ = true;
    Error err = co_await component::http::WriteLastChunk(*conn_);
    co_return err;
  }
  Task<Result<ResponseHead>> Response() override {
    // body_ exists once the head has been read, so later calls answer from the parser without
    // touching the connection.
    if (!body_) {
      if (Error err = co_await in_.ReadHeader(parser_)) co_return Refusal(err);
      body_.emplace(in_, parser_);
    }
    int status = static_cast<int>(parser_.get().result_int());
    co_return ResponseHead{status, StatusText(status), Fields()};
  }
  Task<IoResult> ReadBody(std::span<uint8_t> p) override {
    // An empty read returns at once and does not wait for the head.
    if (p.empty()) co_return IoResult{};
    if (!body_) {
      // A caller may read the body without asking for the response first; the head is then read
      // here, and its error becomes the read's error.
      auto head = co_await Response();
      if (!head) co_return IoResult{0, head.error()};
    }
    IoResult r = co_await body_->Read(p);
    if (r.err && in_.ParseError()) r.err = Refusal(r.err);
    co_return r;
  }
  // The parser adds trailer fields to the head's once the body ended.
  http2::Fields Trailers() override {
    if (!body_ || !parser_.is_done()) return {};
    return Fields();
  }
  void Cancel() override {
    // Keeps the destructor from putting the closed connection into the pool.
    cancelled_ = true;
    conn_->Close();
  }
  conn::Addr LocalAddr() override { return conn_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return conn_->RemoteAddr(); }

 private:
  // The next request may use the connection only if nothing of this one is left on it. The answer
  // must be read to its end, and that end must not be the close of the connection; our own chunked
  // body must be finished; and no unread bytes may remain, as they would be taken for the start of
  // the next answer.
  bool Reusable() const {
    return !cancelled_ && body_ && (body_->Done() || body_->Empty()) && !body_->UntilClose() &&
           parser_.keep_alive() && (!chunked_ || body_closed_) && in_.Pending().empty();
  }

  // Names are lowered so that callers see them as they come over HTTP/2. A repeated field gives
  // one entry for each occurrence.
  http2::Fields Fields() const {
    http2::Fields out;
    for (const auto& f : parser_.get()) {
      std::string name(f.name_string());
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.emplace_back(std::move(name), std::string(f.value()));
    }
    return out;
  }

  // The parser's refusal reads "http: <why>"; the stream's own errors pass as they are.
  Error Refusal(const Error& err) const {
    if (!in_.ParseError()) return err;
    return Errorf("http: %s", in_.ParseError().message());
  }

  conn::ConnPtr conn_;
  component::http::MessageReader in_;
  bool chunked_;
  std::weak_ptr<IdleConns> idle_;
  bool body_closed_ = false;
  bool cancelled_ = false;
  component::http::ResponseParser parser_;
  // Set once the head is read. It is built from in_ and parser_, so it is declared after them and
  // destroyed before them.
  std::optional<component::http::BodyReader<false>> body_;
};

class H1Transport final : public HttpTransport {
 public:
  H1Transport(DialRawFunc dial, WrapTLSFunc wrap)
      : dial_(std::move(dial)), wrap_(std::move(wrap)) {}
  Task<Result<ExchangePtr>> Open(Request req) override {
    // Without a known length, only chunks can mark where the body ends.
    const bool chunked = req.has_body && req.content_length < 0;
    std::string head = req.method + " " + req.Target() + " HTTP/1.1\r\nHost: " + req.host + "\r\n";
    for (const auto& [name, values] : req.header.Entries()) {
      // These three are written here from the request itself; a copy from the caller's headers
      // could contradict the real framing.
      if (boost::beast::iequals(name, "host") || boost::beast::iequals(name, "content-length") ||
          boost::beast::iequals(name, "transfer-encoding")) {
        continue;
      }
      for (const auto& v : values)
        head += name + ": " + v + "\r\n";
    }
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (req.has_body || req.method != "GET") {
      head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
    }
    head += "\r\n";
    // A body of known length goes out in the same write as the head.
    if (!chunked) head += req.body;
    // A view into head, which must stay unchanged until a write succeeds, because the same bytes
    // are sent again on the next connection.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(head.data()),
                                         head.size());
    // A kept connection the server has closed meanwhile fails the write: take the next.
    while (conn::ConnPtr kept = idle_->Take()) {
      auto r = co_await kept->Write(bytes);
      if (!r.err) co_return ExchangePtr(std::make_shared<H1Exchange>(kept, chunked, idle_));
      kept->Close();
    }
    auto c = co_await DialWrapped(dial_, wrap_, false);
    if (!c) co_return c.error();
    auto r = co_await (*c)->Write(bytes);
    if (r.err) {
      (*c)->Close();
      co_return r.err;
    }
    co_return ExchangePtr(std::make_shared<H1Exchange>(*c, chunked, idle_));
  }
  void Close() override { idle_->CloseAll(); }
  void CloseIdleConnections() override { idle_->CloseKept(); }

 private:
  DialRawFunc dial_;
  WrapTLSFunc wrap_;
  // Exchanges hold this only weakly, so the pool ends with the transport.
  std::shared_ptr<IdleConns> idle_ = std::make_shared<IdleConns>();
};

// ---- HTTP/2 or HTTP/1.1, as the server chose ----

using SpareConns = std::deque<conn::ConnPtr>;

// The connection the choice was made on first, then new ones.
Task<Result<conn::ConnPtr>> DialSpareFirst(std::shared_ptr<SpareConns> spare, DialRawFunc dial,
                                           WrapTLSFunc wrap) {
  if (!spare->empty()) {
    conn::ConnPtr c = spare->front();
    spare->pop_front();
    co_return c;
  }
  // dial and wrap are this coroutine's own copies, so the references that DialWrapped() takes stay
  // valid while it is suspended.
  co_return co_await DialWrapped(dial, wrap, true);
}

// Stands in for the wrapper where the dial already gives wrapped connections; the real one would
// wrap them a second time.
Task<Result<conn::ConnPtr>> AlreadyWrapped(conn::ConnPtr c, bool) {
  co_return c;
}

class NegotiatingTransport final : public HttpTransport {
 public:
  NegotiatingTransport(DialRawFunc dial, WrapTLSFunc wrap, ProtocolOfFunc protocol_of,
                       int keep_alive_secs)
      : dial_(std::move(dial)),
        wrap_(std::move(wrap)),
        protocol_of_(std::move(protocol_of)),
        keep_alive_secs_(keep_alive_secs) {}

  Task<Result<ExchangePtr>> Open(Request req) override {
    // Only requests that come before the choice dial here; later ones go straight to the chosen
    // transport.
    if (!chosen_) {
      auto c = co_await DialWrapped(dial_, wrap_, true);
      if (!c) co_return c.error();
      // Another request may have chosen while this one dialled.
      if (!chosen_) Choose(protocol_of_(**c));
      // Kept even if another request chose in the meantime. When two requests dial at once, both
      // connections end up here, and the chosen transport takes them before it dials new ones.
      spare_->push_back(*c);
    }
    // A local reference keeps the transport alive while the request is being opened.
    HttpTransportPtr chosen = chosen_;
    Task<Result<ExchangePtr>> opening = chosen->Open(std::move(req));
    co_return co_await std::move(opening);
  }
  void Close() override {
    if (chosen_) chosen_->Close();
    CloseSpare();
  }
  void CloseIdleConnections() override {
    if (chosen_) chosen_->CloseIdleConnections();
    CloseSpare();
  }

 private:
  // Connections that the chosen transport has not taken yet belong to neither its pool nor an
  // exchange, so they are closed from here.
  void CloseSpare() {
    for (const auto& c : *spare_)
      c->Close();
    spare_->clear();
  }
  void Choose(const std::string& protocol) {
    // Captures the shared queue and copies of the functions instead of this object, so the chosen
    // transport does not depend on the lifetime of the one that made it.
    DialRawFunc dial = [spare = spare_, dial = dial_, wrap = wrap_]() {
      return DialSpareFirst(spare, dial, wrap);
    };
    // Any answer other than "http/1.1" is treated as HTTP/2.
    if (protocol == "http/1.1") {
      chosen_ = std::make_shared<H1Transport>(std::move(dial), AlreadyWrapped);
    } else {
      chosen_ = std::make_shared<H2Transport>(std::move(dial), AlreadyWrapped, keep_alive_secs_);
    }
  }

  DialRawFunc dial_;
  WrapTLSFunc wrap_;
  ProtocolOfFunc protocol_of_;
  int keep_alive_secs_;
  std::shared_ptr<SpareConns> spare_ = std::make_shared<SpareConns>();
  HttpTransportPtr chosen_;
};

}  // namespace

HttpTransportPtr NewNegotiatingTransport(DialRawFunc dial, WrapTLSFunc wrap,
                                         ProtocolOfFunc protocol_of, int keep_alive_secs) {
  return std::make_shared<NegotiatingTransport>(std::move(dial), std::move(wrap),
                                                std::move(protocol_of), keep_alive_secs);
}

// Only a list with a single entry selects HTTP/3 or HTTP/1.1. A list such as "h2", "http/1.1"
// gives the HTTP/2 transport, which does not look at what the server chose. dial_quic is used only
// for HTTP/3, and the HTTP/1.1 transport takes no keep-alive setting.
HttpTransportPtr NewTransport(DialRawFunc dial, WrapTLSFunc wrap, DialQUICFunc dial_quic,
                              const std::vector<std::string>& alpn, int keep_alive_secs) {
  if (alpn.size() == 1 && alpn[0] == "h3")
    return NewHttp3Transport(std::move(dial_quic), keep_alive_secs);
  if (alpn.size() == 1 && alpn[0] == "http/1.1") {
    return std::make_shared<H1Transport>(std::move(dial), std::move(wrap));
  }
  return std::make_shared<H2Transport>(std::move(dial), std::move(wrap), keep_alive_secs);
}

}  // namespace tarsel::transport::xhttp
