#pragma once
// HTTP obfuscation: the proxy stream dressed as one HTTP/1.1 exchange. The first write goes
// out as the body of a made-up request, the first read skips the head of the server's answer
// (whatever its status), and after that the bytes pass unchanged both ways.
#include <map>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "transport/layer/layer_conn.h"

namespace tarsel::transport::vmess {

struct HTTPConfig {
  std::string Method;
  std::string Host;
  std::vector<std::string> Path;
  // Candidate values per header name; the list under "Host" gives candidate hosts too.
  std::map<std::string, std::vector<std::string>> Headers;
};

// The most bytes of an answer's head the first read accepts.
inline constexpr size_t kMaxAnswerHead = 64 * 1024;

// The user agent sent when the configuration names none.
inline constexpr const char* kDefaultUserAgent = "Go-http-client/1.1";

// `Connection` in its canonical form (each word capitalised).
std::string CanonicalHeaderKey(std::string name);

// The request head written before the first payload (random choices drawn here).
std::string BuildRequestHead(const HTTPConfig& config, size_t content_length);

// Looks for a whole answer head at the start of `buffered`: its length in *head_length, or 0
// when more bytes are needed. A head above kMaxAnswerHead or one that is not an answer fails.
Error ParseAnswerHead(const std::string& buffered, size_t* head_length);

class HTTPConn final : public layer::LayerConn {
 public:
  HTTPConn(common::net::conn::ConnPtr inner, HTTPConfig config)
      : LayerConn(std::move(inner)), config_(std::move(config)) {}

  common::net::conn::Task<common::net::conn::IoResult> Read(std::span<uint8_t> p) override;
  common::net::conn::Task<common::net::conn::IoResult> Write(std::span<const uint8_t> p) override;
  bool ReaderReplaceable() override { return head_read_ && rest_at_ == rest_.size(); }
  bool WriterReplaceable() override { return request_written_; }

 private:
  HTTPConfig config_;
  bool request_written_ = false;
  bool head_read_ = false;
  // Bytes that came behind the answer's head.
  std::string rest_;
  size_t rest_at_ = 0;
};

std::shared_ptr<HTTPConn> StreamHTTPConn(common::net::conn::ConnPtr c, HTTPConfig config);

}  // namespace tarsel::transport::vmess
