#include "transport/tlsmirror/traffic_transport.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "common/net/conn/errors.h"
#include "component/http/message_io.h"
#include "component/http/settings.h"
#include "component/http2/session.h"

namespace tarsel::transport::tlsmirror {

namespace {

namespace beast_http = boost::beast::http;
namespace http = component::http;
namespace http2 = component::http2;

// Field names are tokens and values carry no line breaks: a plan cannot smuggle a second
// request or header into the one it names.
bool SafeField(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7f || ch == ':' || ch == '(' || ch == ')' || ch == ',' || ch == '/' ||
        ch == ';' || ch == '<' || ch == '=' || ch == '>' || ch == '?' || ch == '@' || ch == '[' ||
        ch == '\\' || ch == ']' || ch == '{' || ch == '}' || ch == '"')
      return false;
  }
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Error CheckRequest(const TrafficRequest& r) {
  for (const auto& [name, value] : r.fields) {
    if (!SafeField(name, value)) return Errorf("tlsmirror: invalid carrier header field %q", name);
  }
  for (std::string_view part :
       {std::string_view(r.method), std::string_view(r.host), std::string_view(r.path)}) {
    for (const char ch : part) {
      if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f)
        return Errorf("tlsmirror: invalid carrier request %q", part);
    }
  }
  return {};
}

bool HasField(const TrafficRequest& r, std::string_view name) {
  for (const auto& field : r.fields) {
    if (boost::beast::iequals(field.first, name)) return true;
  }
  return false;
}

// ---- HTTP/1.1 ----

class Http1Response final : public TrafficResponse {
 public:
  Http1Response(std::shared_ptr<http::MessageReader> in, bool head)
      : in_(std::move(in)), head_(head) {
    parser_.body_limit(boost::none);
    parser_.skip(head_);
  }

  conn::Task<Error> ReadHead() {
    if (Error err = co_await in_->ReadHeader(parser_)) co_return err;
    status_ = static_cast<int>(parser_.get().result_int());
    body_.emplace(*in_, parser_);
    co_return Error();
  }

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (!body_ || head_) co_return conn::IoResult{0, conn::kEOF};
    co_return co_await body_->Read(p);
  }

  void Close() override {}

 private:
  std::shared_ptr<http::MessageReader> in_;
  bool head_;
  http::ResponseParser parser_;
  std::optional<http::BodyReader<false>> body_;
};

class Http1Transport final : public TrafficTransport {
 public:
  explicit Http1Transport(conn::ConnPtr c)
      : conn_(c), in_(std::make_shared<http::MessageReader>(std::move(c))) {}

  conn::Task<Result<TrafficResponsePtr>> RoundTrip(TrafficRequest r) override {
    if (Error err = CheckRequest(r)) co_return err;
    const std::string method = r.method.empty() ? "GET" : r.method;
    beast_http::request<beast_http::string_body> request;
    request.version(11);
    request.method_string(method);
    request.target(r.path.empty() ? "/" : r.path);
    request.set(beast_http::field::host, r.host);
    for (const auto& [name, value] : r.fields)
      request.insert(name, value);
    if (!HasField(r, "User-Agent")) request.set(beast_http::field::user_agent, http::UA());
    if (!r.body.empty()) {
      request.body() = r.body;
      request.prepare_payload();
    }
    std::ostringstream out;
    out << request;
    const std::string wire = out.str();
    const conn::IoResult w = co_await conn_->Write(AsBytes(wire));
    if (w.err) co_return w.err;
    auto response = std::make_shared<Http1Response>(in_, method == "HEAD");
    if (Error err = co_await response->ReadHead()) co_return err;
    co_return TrafficResponsePtr(response);
  }

  void Close() override { (void)conn_->Close(); }

 private:
  conn::ConnPtr conn_;
  std::shared_ptr<http::MessageReader> in_;
};

// ---- HTTP/2 ----

class Http2Response final : public TrafficResponse {
 public:
  Http2Response(http2::StreamPtr stream, int status) : stream_(std::move(stream)) {
    status_ = status;
  }
  ~Http2Response() override { Close(); }

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    conn::IoResult r = co_await stream_->Read(p);
    if (Is(r.err, conn::kEOF)) ended_ = true;
    co_return r;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (ended_) {
      stream_->Close();
    } else {
      stream_->Reset();
    }
  }

 private:
  http2::StreamPtr stream_;
  bool ended_ = false;
  bool closed_ = false;
};

class Http2Transport final : public TrafficTransport {
 public:
  explicit Http2Transport(std::shared_ptr<http2::Session> session) : session_(std::move(session)) {}
  ~Http2Transport() override { session_->Close(); }

  conn::Task<Result<TrafficResponsePtr>> RoundTrip(TrafficRequest r) override {
    if (Error err = CheckRequest(r)) co_return err;
    http2::ClientRequest request;
    request.method = r.method.empty() ? "GET" : r.method;
    request.scheme = r.scheme;
    request.authority = r.host;
    request.path = r.path.empty() ? "/" : r.path;
    for (const auto& [name, value] : r.fields)
      request.fields.emplace_back(name, value);
    if (!HasField(r, "User-Agent")) request.fields.emplace_back("user-agent", http::UA());
    request.has_body = !r.body.empty();
    auto opened = co_await session_->Open(request);
    if (!opened) co_return opened.error();
    http2::StreamPtr stream = *opened;
    if (request.has_body) {
      const conn::IoResult w = co_await stream->Write(AsBytes(r.body));
      if (w.err) {
        stream->Reset();
        co_return w.err;
      }
      if (Error err = co_await stream->CloseWrite()) {
        stream->Reset();
        co_return err;
      }
    }
    auto head = co_await stream->Response();
    if (!head) {
      stream->Reset();
      co_return head.error();
    }
    co_return TrafficResponsePtr(std::make_shared<Http2Response>(stream, head->status));
  }

  void Close() override { session_->Close(); }

 private:
  std::shared_ptr<http2::Session> session_;
};

}  // namespace

Result<TrafficTransportPtr> NewTrafficTransport(conn::ConnPtr c, std::string_view alpn) {
  if (alpn == "h2") {
    auto session = http2::Session::Client(std::move(c));
    if (!session) return session.error();
    return TrafficTransportPtr(std::make_shared<Http2Transport>(*session));
  }
  if (alpn.empty() || alpn == "http/1.1")
    return TrafficTransportPtr(std::make_shared<Http1Transport>(std::move(c)));
  return Errorf("tlsmirror: unknown carrier ALPN %q", alpn);
}

conn::Task<Error> DiscardBody(TrafficResponse& response) {
  std::vector<uint8_t> buffer(16 * 1024);
  Error failed;
  for (;;) {
    const conn::IoResult r = co_await response.Read(buffer);
    if (Is(r.err, conn::kEOF)) break;
    if (r.err) {
      failed = r.err;
      break;
    }
  }
  response.Close();
  co_return failed;
}

conn::Task<Result<std::string>> ReadWholeBody(TrafficResponse& response, size_t max) {
  std::string body;
  std::vector<uint8_t> buffer(4096);
  for (;;) {
    const conn::IoResult r = co_await response.Read(buffer);
    body.append(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.n));
    if (body.size() > max) {
      response.Close();
      co_return Error::New("tlsmirror: response body too large");
    }
    if (Is(r.err, conn::kEOF)) break;
    if (r.err) {
      response.Close();
      co_return r.err;
    }
  }
  response.Close();
  co_return body;
}

}  // namespace tarsel::transport::tlsmirror
