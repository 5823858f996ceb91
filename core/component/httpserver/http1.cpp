#include "component/httpserver/http1.h"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <string>

#include "common/httputils/parser_refill.h"
#include "common/net/conn/errors.h"

namespace tarsel::component::httpserver {
namespace beast_http = boost::beast::http;
namespace httputils = common::httputils;
using common::net::conn::ConnPtr;
using common::net::conn::IoResult;
using common::net::conn::kEOF;
using common::net::conn::Task;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;

// Bytes read from the connection and not yet parsed.
struct Input {
  ConnPtr conn;
  std::vector<uint8_t> bytes;
  size_t at = 0;

  std::span<const uint8_t> Pending() const { return {bytes.data() + at, bytes.size() - at}; }
  void Consume(size_t n) {
    at += n;
    if (at == bytes.size()) {
      bytes.clear();
      at = 0;
    }
  }
  Task<Error> Fill() {
    uint8_t chunk[16384];
    auto r = co_await conn->Read(chunk);
    bytes.insert(bytes.end(), chunk, chunk + r.n);
    co_return r.n > 0 ? Error{} : r.err;
  }
};

using Parser = beast_http::request_parser<beast_http::buffer_body>;

class Body final : public http2::BodyReader {
 public:
  Body(Input& in, Parser& parser) : in_(in), parser_(parser) {}

  Task<IoResult> Read(std::span<uint8_t> p) override {
    if (p.empty()) co_return IoResult{};
    for (;;) {
      if (parser_.is_done()) co_return IoResult{0, kEOF};
      while (in_.Pending().empty() || in_.Pending().size() < wanted_) {
        Error err = co_await in_.Fill();
        if (err) {
          if (Is(err, kEOF)) err = Errorf("unexpected EOF");
          co_return IoResult{0, err};
        }
      }
      wanted_ = 0;
      parser_.get().body().data = p.data();
      parser_.get().body().size = p.size();
      boost::system::error_code ec;
      auto pending = in_.Pending();
      size_t used = parser_.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      in_.Consume(used);
      size_t got = p.size() - parser_.get().body().size;
      // Also when this read returns body bytes first.
      if (ec == beast_http::error::need_more)
        wanted_ = httputils::BytesWantedAfterNeedMore(in_.Pending().size());
      if (ec && ec != beast_http::error::need_buffer && ec != beast_http::error::need_more)
        co_return IoResult{got, Errorf("http: %s", ec.message())};
      if (got > 0) co_return IoResult{got, {}};
    }
  }

 private:
  Input& in_;
  Parser& parser_;
  // Bytes the parser must be shown before it parses again.
  size_t wanted_ = 0;
};

class Writer final : public http2::ResponseWriter {
 public:
  Writer(ConnPtr conn, bool keep_alive, bool head)
      : conn_(std::move(conn)), keep_alive_(keep_alive), head_(head) {}

  http2::Fields& Header() override { return fields_; }

  Task<Error> WriteHeader(int status) override {
    if (sent_) co_return Error{};
    sent_ = true;
    // Answers that carry no body are not chunked.
    bodyless_ = head_ || status == 204 || status == 304 || (status >= 100 && status < 200);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(beast_http::obsolete_reason(beast_http::int_to_status(status))) +
                       "\r\n";
    for (const auto& field : fields_) {
      if (boost::beast::iequals(field.first, "transfer-encoding") ||
          boost::beast::iequals(field.first, "connection") ||
          boost::beast::iequals(field.first, "content-length"))
        continue;
      head += field.first + ": " + field.second + "\r\n";
    }
    if (!bodyless_) head += "Transfer-Encoding: chunked\r\n";
    if (!keep_alive_) head += "Connection: close\r\n";
    head += "\r\n";
    auto r = co_await conn_->Write({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
    co_return r.err;
  }

  Task<IoResult> Write(std::span<const uint8_t> p) override {
    if (!sent_) {
      Error err = co_await WriteHeader(200);
      if (err) co_return IoResult{0, err};
    }
    if (p.empty() || bodyless_) co_return IoResult{p.size(), {}};
    char size_line[24];
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", p.size());
    std::vector<uint8_t> chunk;
    chunk.reserve(p.size() + 32);
    chunk.insert(chunk.end(), size_line, size_line + n);
    chunk.insert(chunk.end(), p.begin(), p.end());
    chunk.push_back('\r');
    chunk.push_back('\n');
    auto r = co_await conn_->Write(chunk);
    if (r.err) co_return IoResult{0, r.err};
    co_return IoResult{p.size(), {}};
  }

  Result<ConnPtr> Hijack() override {
    hijacked_ = true;
    return conn_;
  }
  bool Hijacked() const { return hijacked_; }

  Task<Error> Finish() {
    if (!sent_) {
      Error err = co_await WriteHeader(200);
      if (err) co_return err;
    }
    if (bodyless_) co_return Error{};
    static const uint8_t kLast[] = {'0', '\r', '\n', '\r', '\n'};
    auto r = co_await conn_->Write(kLast);
    co_return r.err;
  }

 private:
  ConnPtr conn_;
  bool keep_alive_;
  bool head_;
  bool sent_ = false;
  bool bodyless_ = false;
  bool hijacked_ = false;
  http2::Fields fields_;
};

Task<void> WriteBadRequest(ConnPtr conn) {
  static const std::string kAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  co_await conn->Write({reinterpret_cast<const uint8_t*>(kAnswer.data()), kAnswer.size()});
}

}  // namespace

Task<void> ServeHttp1(ConnPtr conn, http2::Handler handler, std::vector<uint8_t> preread) {
  Input in{conn, std::move(preread)};
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    // The head.
    bool need_more = false;
    while (!parser.is_header_done()) {
      if (need_more || in.Pending().empty()) {
        Error err = co_await in.Fill();
        if (err) co_return;
      }
      boost::system::error_code ec;
      auto pending = in.Pending();
      parser.get().body().data = nullptr;
      parser.get().body().size = 0;
      size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      in.Consume(used);
      need_more = ec == beast_http::error::need_more;
      if (need_more) continue;
      if (ec) {
        co_await WriteBadRequest(conn);
        conn->Close();
        co_return;
      }
    }
    auto& message = parser.get();
    http2::ServerRequest request;
    request.method = std::string(message.method_string());
    request.scheme = "http";
    request.path = std::string(message.target());
    request.proto_major = static_cast<int>(message.version() / 10);
    request.proto_minor = static_cast<int>(message.version() % 10);
    request.local = conn->LocalAddr();
    request.remote = conn->RemoteAddr();
    for (const auto& field : message) {
      request.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
      if (boost::beast::iequals(field.name_string(), "host"))
        request.authority = std::string(field.value());
    }
    bool keep_alive = message.keep_alive();
    auto body = std::make_shared<Body>(in, parser);
    request.body = body;
    Writer writer(conn, keep_alive, message.method() == beast_http::verb::head);
    co_await handler(request, writer);
    if (writer.Hijacked()) co_return;
    if (Error err = co_await writer.Finish()) co_return;
    if (!keep_alive) break;
    // What the handler left of the body is read and dropped before the next request.
    std::vector<uint8_t> rest(16384);
    for (;;) {
      auto r = co_await body->Read(rest);
      if (Is(r.err, kEOF)) break;
      if (r.err) co_return;
    }
  }
  conn->CloseWrite();
}

}  // namespace tarsel::component::httpserver
