#include "transport/xhttp/transport.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <cstdio>

#include "common/httputils/parser_refill.h"
#include "common/net/conn/errors.h"
#include "component/http2/transport.h"
#include "transport/xhttp/http3_transport.h"

namespace tarsel::transport::xhttp {

namespace conn = common::net::conn;
namespace http2 = component::http2;
namespace beast_http = boost::beast::http;
namespace httputils = common::httputils;
using conn::IoResult;
using conn::Task;

namespace {

std::string StatusText(int status) {
  return std::to_string(status) + " " +
         std::string(
             beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(status))));
}

Task<Result<conn::ConnPtr>> DialWrapped(const DialRawFunc& dial, const WrapTLSFunc& wrap, bool h2) {
  auto raw = co_await dial();
  if (!raw) co_return raw.error();
  auto wrapped = co_await wrap(*raw, h2);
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
  Task<Error> CloseBody() override {
    auto err = co_await stream_->CloseWrite();
    co_return err;
  }
  Task<Result<ResponseHead>> Response() override {
    auto head = co_await stream_->Response();
    if (!head) co_return head.error();
    co_return ResponseHead{head->status, StatusText(head->status)};
  }
  Task<IoResult> ReadBody(std::span<uint8_t> p) override {
    auto r = co_await stream_->Read(p);
    co_return r;
  }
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
      for (char c : name)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      if (lower == "host") continue;
      for (const auto& v : values)
        out.fields.emplace_back(lower, v);
    }
    const bool fixed = req.content_length >= 0;
    if (fixed) out.fields.emplace_back("content-length", std::to_string(req.content_length));
    out.has_body = req.has_body;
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

 private:
  std::shared_ptr<http2::Transport> transport_;
};

// ---- HTTP/1.1 ----

class H1Exchange final : public Exchange {
 public:
  H1Exchange(conn::ConnPtr c, bool chunked) : conn_(std::move(c)), chunked_(chunked) {
    parser_.header_limit(64 * 1024);
    parser_.body_limit(boost::none);
  }
  ~H1Exchange() override { conn_->Close(); }

  Task<IoResult> WriteBody(std::span<const uint8_t> p) override {
    if (p.empty()) co_return IoResult{};
    char line[24];
    int n = std::snprintf(line, sizeof line, "%zx\r\n", p.size());
    std::vector<uint8_t> chunk;
    chunk.reserve(p.size() + 32);
    chunk.insert(chunk.end(), line, line + n);
    chunk.insert(chunk.end(), p.begin(), p.end());
    chunk.push_back('\r');
    chunk.push_back('\n');
    auto r = co_await conn_->Write(chunk);
    if (r.err) co_return IoResult{0, r.err};
    co_return IoResult{p.size(), {}};
  }
  Task<Error> CloseBody() override {
    if (!chunked_ || body_closed_) co_return Error{};
    body_closed_ = true;
    static const uint8_t kLast[] = {'0', '\r', '\n', '\r', '\n'};
    auto r = co_await conn_->Write(kLast);
    co_return r.err;
  }
  Task<Result<ResponseHead>> Response() override {
    bool need_more = false;
    while (!parser_.is_header_done()) {
      if (need_more || Pending().empty()) {
        if (Error err = co_await Fill()) co_return err;
      }
      boost::system::error_code ec;
      parser_.get().body().data = nullptr;
      parser_.get().body().size = 0;
      auto pending = Pending();
      size_t used = parser_.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      at_ += used;
      need_more = ec == beast_http::error::need_more;
      if (ec && !need_more && ec != beast_http::error::need_buffer) {
        co_return Errorf("http: %s", ec.message());
      }
    }
    int status = static_cast<int>(parser_.get().result_int());
    co_return ResponseHead{status, StatusText(status)};
  }
  Task<IoResult> ReadBody(std::span<uint8_t> p) override {
    if (p.empty()) co_return IoResult{};
    for (;;) {
      if (parser_.is_done()) co_return IoResult{0, conn::kEOF};
      while (Pending().empty() || Pending().size() < wanted_) {
        Error err = co_await Fill();
        if (err) {
          // A body delimited by the connection's end ends here.
          if (Is(err, conn::kEOF)) {
            boost::system::error_code ec;
            parser_.put_eof(ec);
            if (!ec) co_return IoResult{0, conn::kEOF};
            err = Errorf("unexpected EOF");
          }
          co_return IoResult{0, err};
        }
      }
      wanted_ = 0;
      parser_.get().body().data = p.data();
      parser_.get().body().size = p.size();
      boost::system::error_code ec;
      auto pending = Pending();
      size_t used = parser_.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      at_ += used;
      size_t got = p.size() - parser_.get().body().size;
      // Kept across calls: a read may return body bytes before the part the parser must see more
      // of.
      if (ec == beast_http::error::need_more)
        wanted_ = httputils::BytesWantedAfterNeedMore(Pending().size());
      if (ec && ec != beast_http::error::need_buffer && ec != beast_http::error::need_more) {
        co_return IoResult{got, Errorf("http: %s", ec.message())};
      }
      if (got > 0) co_return IoResult{got, {}};
      if (used == 0 && wanted_ == 0) wanted_ = Pending().size() + 1;
    }
  }
  void Cancel() override { conn_->Close(); }
  conn::Addr LocalAddr() override { return conn_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return conn_->RemoteAddr(); }

 private:
  std::span<const uint8_t> Pending() const { return {in_.data() + at_, in_.size() - at_}; }
  Task<Error> Fill() {
    if (at_ == in_.size()) {
      in_.clear();
      at_ = 0;
    }
    uint8_t block[16384];
    auto r = co_await conn_->Read(block);
    in_.insert(in_.end(), block, block + r.n);
    co_return r.n > 0 ? Error{} : r.err;
  }

  conn::ConnPtr conn_;
  bool chunked_;
  bool body_closed_ = false;
  beast_http::response_parser<beast_http::buffer_body> parser_;
  std::vector<uint8_t> in_;
  size_t at_ = 0;
  // Bytes the parser must be shown before it parses the body again.
  size_t wanted_ = 0;
};

class H1Transport final : public HttpTransport {
 public:
  H1Transport(DialRawFunc dial, WrapTLSFunc wrap)
      : dial_(std::move(dial)), wrap_(std::move(wrap)) {}
  Task<Result<ExchangePtr>> Open(Request req) override {
    auto c = co_await DialWrapped(dial_, wrap_, false);
    if (!c) co_return c.error();
    const bool chunked = req.has_body && req.content_length < 0;
    std::string head = req.method + " " + req.Target() + " HTTP/1.1\r\nHost: " + req.host + "\r\n";
    for (const auto& [name, values] : req.header.Entries()) {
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
    if (!chunked) head += req.body;
    auto r = co_await (*c)->Write({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
    if (r.err) {
      (*c)->Close();
      co_return r.err;
    }
    co_return ExchangePtr(std::make_shared<H1Exchange>(*c, chunked));
  }
  void Close() override {}

 private:
  DialRawFunc dial_;
  WrapTLSFunc wrap_;
};

}  // namespace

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
