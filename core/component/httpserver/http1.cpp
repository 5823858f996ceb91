/*
 * Serves HTTP/1 requests one after another on a connection. For each, ServeHttp1 parses the head,
 * fills a ServerRequest, and runs the handler with a Body that reads from the connection and a
 * Writer that answers on it. It then finishes the response and drains the unread request body
 * before parsing the next head. A hijack, an error or a request without keep-alive ends the loop.
 */
#include "component/httpserver/http1.h"

#include <boost/beast/http/status.hpp>
#include <string>

#include "common/net/conn/errors.h"
#include "component/http/chunk.h"
#include "component/http/message_io.h"

namespace tarsel::component::httpserver {
namespace beast_http = boost::beast::http;
using common::net::conn::ConnPtr;
using common::net::conn::IoResult;
using common::net::conn::kEOF;
using common::net::conn::Task;

namespace {

constexpr size_t kHeaderLimit = 64 * 1024;

using http::MessageReader;
using Parser = http::RequestParser;

// Holds references to the connection's reader and to the parser of the current request, so it must
// not be read after that turn of the loop.
class Body final : public http2::BodyReader {
 public:
  Body(MessageReader& in, Parser& parser) : in_(in), body_(in, parser) {}

  Task<IoResult> Read(std::span<uint8_t> p) override {
    IoResult r = co_await body_.Read(p);
    // A parse failure is reported with the parser's own message in place of the general read
    // error.
    if (r.err && in_.ParseError()) r.err = Errorf("http: %s", in_.ParseError().message());
    co_return r;
  }

 private:
  MessageReader& in_;
  http::BodyReader<true> body_;
};

// Delays the head until the first Write, an explicit WriteHeader or Finish, so the handler can
// fill Header() until then. Fields added after that are not sent.
class Writer final : public http2::ResponseWriter {
 public:
  Writer(ConnPtr conn, bool keep_alive, bool head)
      : conn_(std::move(conn)), keep_alive_(keep_alive), head_(head) {}

  http2::Fields& Header() override { return fields_; }

  Task<Error> WriteHeader(int status) override {
    // The first status stands; later calls succeed without sending anything.
    if (sent_) co_return Error{};
    sent_ = true;
    // Answers that carry no body are not chunked.
    bodyless_ = head_ || status == 204 || status == 304 || (status >= 100 && status < 200);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(beast_http::obsolete_reason(beast_http::int_to_status(status))) +
                       "\r\n";
    for (const auto& field : fields_) {
      // Framing and connection reuse are decided here, so the handler's values are left out. A
      // Content-Length next to the chunked coding below would describe the body in two conflicting
      // ways.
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
    // An empty chunk would mark the end of a chunked body, so empty writes stop here. For a HEAD
    // request or a 204, the bytes are dropped but reported as written, and the handler need not
    // treat these cases apart.
    if (p.empty() || bodyless_) co_return IoResult{p.size(), {}};
    auto r = co_await http::WriteChunk(*conn_, p);
    co_return r;
  }

  Result<ConnPtr> Hijack() override {
    hijacked_ = true;
    return conn_;
  }
  bool Hijacked() const { return hijacked_; }

  Task<Error> Finish() {
    // A handler that wrote nothing still gets a 200 answer, with an empty chunked body unless the
    // request was HEAD.
    if (!sent_) {
      Error err = co_await WriteHeader(200);
      if (err) co_return err;
    }
    if (bodyless_) co_return Error{};
    Error err = co_await http::WriteLastChunk(*conn_);
    co_return err;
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
  MessageReader in(conn, preread);
  for (;;) {
    Parser parser;
    parser.header_limit(kHeaderLimit);
    // Lifts Beast's default body limit, since the body is streamed to the handler and not
    // collected here.
    parser.body_limit(boost::none);
    if (Error err = co_await in.ReadHeader(parser)) {
      // Malformed input is answered with a 400. Other failures, such as the peer leaving between
      // requests, end without an answer.
      if (in.ParseError()) {
        co_await WriteBadRequest(conn);
        conn->Close();
      }
      co_return;
    }
    auto& message = parser.get();
    http2::ServerRequest request;
    request.method = std::string(message.method_string());
    request.scheme = "http";
    request.path = std::string(message.target());
    // Beast gives the version as one number: 11 becomes major 1 and minor 1.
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
    // After a hijack the connection is the handler's, so no last chunk is written and nothing more
    // is read from it.
    if (writer.Hijacked()) co_return;
    if (Error err = co_await writer.Finish()) co_return;
    if (!keep_alive) break;
    // What the handler left of the body is read and dropped before the next request.
    std::vector<uint8_t> rest(16384);
    // Bytes left unread would otherwise be parsed as the head of the next request. Reaching kEOF
    // leaves the reader at the message's end.
    for (;;) {
      auto r = co_await body->Read(rest);
      if (Is(r.err, kEOF)) break;
      if (r.err) co_return;
    }
  }
  // Reached only when the request did not allow keep-alive; the other ways out return earlier.
  conn->CloseWrite();
}

}  // namespace tarsel::component::httpserver
