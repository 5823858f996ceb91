#include "transport/vmess/http_conn.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "common/net/conn/errors.h"
#include "common/utils/text.h"

namespace tarsel::transport::vmess {
using common::net::conn::IoResult;
using common::net::conn::Task;

namespace {

// The engine's general-purpose random source (not a secure one): a choice among candidates.
size_t Pick(size_t n) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(random);
}

bool IsTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

}  // namespace

std::string CanonicalHeaderKey(std::string name) {
  // A name with characters outside a token is left as it is.
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return name;
  return common::utils::CanonicalHeaderName(name);
}

std::string BuildRequestHead(const HTTPConfig& config, size_t content_length) {
  std::string path = config.Path.empty() ? "/" : config.Path[Pick(config.Path.size())];
  std::string host = config.Host;
  auto host_list = config.Headers.find("Host");
  if (host_list != config.Headers.end() && !host_list->second.empty())
    host = host_list->second[Pick(host_list->second.size())];
  std::map<std::string, std::string> headers;
  for (const auto& [name, values] : config.Headers) {
    if (!values.empty()) headers[CanonicalHeaderKey(name)] = values[Pick(values.size())];
  }
  std::string user_agent = kDefaultUserAgent;
  if (auto ua = headers.find("User-Agent"); ua != headers.end()) user_agent = ua->second;

  std::string head = (config.Method.empty() ? std::string("GET") : config.Method) + " " + path +
                     " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + user_agent +
                     "\r\nContent-Length: " + std::to_string(content_length) + "\r\n";
  for (const auto& [name, value] : headers) {
    if (name == "Host" || name == "User-Agent" || name == "Content-Length") continue;
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  return head;
}

Error ParseAnswerHead(const std::string& buffered, size_t* head_length) {
  const Error too_large = Errorf("http: answer head larger than %d bytes", int(kMaxAnswerHead));
  size_t end = buffered.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (buffered.size() >= kMaxAnswerHead) return too_large;
    *head_length = 0;  // more bytes needed
    return {};
  }
  if (end + 4 > kMaxAnswerHead) return too_large;
  // The status line must look like one; nothing else of it is looked at.
  if (buffered.compare(0, 5, "HTTP/") != 0) {
    std::string line = buffered.substr(0, std::min(buffered.find("\r\n"), size_t{64}));
    return Errorf("malformed HTTP response %q", line);
  }
  size_t at = buffered.find("\r\n") + 2;
  while (at < end) {
    size_t next = buffered.find("\r\n", at);
    std::string line = buffered.substr(at, next - at);
    if (line.find(':') == std::string::npos) return Errorf("malformed MIME header line: %s", line);
    at = next + 2;
  }
  *head_length = end + 4;
  return {};
}

Task<IoResult> HTTPConn::Write(std::span<const uint8_t> p) {
  if (request_written_) co_return co_await inner_->Write(p);
  std::string request = BuildRequestHead(config_, p.size());
  request.append(reinterpret_cast<const char*>(p.data()), p.size());
  auto r =
      co_await inner_->Write({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
  // A failed request is tried again by the next write.
  if (r.err) co_return IoResult{0, r.err};
  request_written_ = true;
  co_return IoResult{p.size(), {}};
}

Task<IoResult> HTTPConn::Read(std::span<uint8_t> p) {
  if (!head_read_) {
    std::string buffered;
    std::vector<uint8_t> chunk(4096);
    for (;;) {
      size_t head_length = 0;
      if (Error err = ParseAnswerHead(buffered, &head_length)) co_return IoResult{0, err};
      if (head_length > 0) {
        rest_ = buffered.substr(head_length);
        rest_at_ = 0;
        head_read_ = true;
        break;
      }
      auto r = co_await inner_->Read(chunk);
      buffered.append(chunk.begin(), chunk.begin() + static_cast<long>(r.n));
      if (r.err && r.n == 0) {
        if (Is(r.err, common::net::conn::kEOF)) co_return IoResult{0, Errorf("unexpected EOF")};
        co_return IoResult{0, r.err};
      }
    }
  }
  if (rest_at_ < rest_.size()) {
    size_t n = std::min(p.size(), rest_.size() - rest_at_);
    std::memcpy(p.data(), rest_.data() + rest_at_, n);
    rest_at_ += n;
    co_return IoResult{n, {}};
  }
  co_return co_await inner_->Read(p);
}

std::shared_ptr<HTTPConn> StreamHTTPConn(common::net::conn::ConnPtr c, HTTPConfig config) {
  return std::make_shared<HTTPConn>(std::move(c), std::move(config));
}

}  // namespace tarsel::transport::vmess
