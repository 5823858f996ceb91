#include "transport/ssr/obfs/http_obfs.h"

#include <cstring>

#include "transport/simple-obfs/http_head.h"
#include "transport/simple-obfs/leftover.h"
#include "transport/ssr/obfs/user_agents.h"
#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::obfs {

namespace {

using tools::Intn;

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, start)) {
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

class HTTPConn final : public simple_obfs::ObfsConn {
 public:
  HTTPConn(conn::ConnPtr inner, std::shared_ptr<const HTTPObfs> obfs)
      : ObfsConn(std::move(inner)), obfs_(std::move(obfs)) {}

  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override {
    if (sent_head_) co_return co_await inner_->Write(p);
    const std::string request = obfs_->Request(p);
    conn::IoResult w = co_await inner_->Write(
        std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    if (w.err) co_return conn::IoResult{0, w.err};
    sent_head_ = true;
    co_return conn::IoResult{p.size(), {}};
  }

  // The answer's head is gathered over as many reads as it takes (at most
  // simple_obfs::kMaxHead bytes); a read never ends with nothing and no error.
  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override {
    if (!leftover_.Empty()) co_return conn::IoResult{leftover_.Take(p), {}};
    if (!got_head_) {
      Result<simple_obfs::GatheredHead> head = co_await simple_obfs::GatherHead(*inner_, head_);
      if (!head) co_return conn::IoResult{0, head.error()};
      got_head_ = true;
      head_.clear();
      if (!head->rest.empty()) {
        leftover_.Set(std::move(head->rest));
        co_return co_await Read(p);
      }
    }
    co_return co_await inner_->Read(p);
  }

  bool ReaderReplaceable() override { return got_head_ && leftover_.Empty(); }
  bool ReaderPossiblyReplaceable() override { return !ReaderReplaceable(); }
  bool WriterReplaceable() override { return sent_head_; }
  bool WriterPossiblyReplaceable() override { return !sent_head_; }

 private:
  std::shared_ptr<const HTTPObfs> obfs_;
  bool sent_head_ = false;
  bool got_head_ = false;
  std::string head_;
  simple_obfs::Leftover leftover_;
};

}  // namespace

std::string HTTPObfs::Request(std::span<const uint8_t> data) const {
  const size_t h = base_.IVSize + 30;
  size_t head_size = data.size();
  if (data.size() > h && data.size() - h > 64) head_size = h + static_cast<size_t>(Intn(65));

  std::string hosts = base_.Host;
  std::string custom;
  if (!base_.Param.empty()) {
    const size_t hash = base_.Param.find('#');
    if (hash == std::string::npos) {
      hosts = base_.Param;
    } else {
      hosts = base_.Param.substr(0, hash);
      custom = base_.Param.substr(hash + 1);
      ReplaceAll(custom, "\n", "\r\n");
      ReplaceAll(custom, "\\n", "\r\n");
    }
  }
  const std::vector<std::string> host_list = Split(hosts, ',');
  const std::string& host =
      host_list[static_cast<size_t>(Intn(static_cast<int>(host_list.size())))];

  static constexpr char kHex[] = "0123456789abcdef";
  std::string request = post_ ? "POST /" : "GET /";
  request.reserve(data.size() * 3 + 512);
  for (size_t i = 0; i < head_size; ++i) {
    request += '%';
    request += kHex[data[i] >> 4];
    request += kHex[data[i] & 15];
  }
  request += " HTTP/1.1\r\nHost: " + host;
  if (base_.Port != 80) request += ":" + std::to_string(base_.Port);
  request += "\r\n";
  if (!custom.empty()) {
    request += custom + "\r\n\r\n";
  } else {
    const auto& agents = UserAgents();
    request += "User-Agent: " + agents[static_cast<size_t>(Intn(static_cast<int>(agents.size())))];
    request +=
        "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n";
    if (post_) {
      static constexpr char kBoundary[] =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
      request += "Content-Type: multipart/form-data; boundary=";
      for (int i = 0; i < 32; ++i)
        request += kBoundary[Intn(sizeof(kBoundary) - 1)];
      request += "\r\n";
    }
    request += "DNT: 1\r\nConnection: keep-alive\r\n\r\n";
  }
  request.append(reinterpret_cast<const char*>(data.data()) + head_size, data.size() - head_size);
  return request;
}

conn::ConnPtr HTTPObfs::StreamConn(conn::ConnPtr c) const {
  return std::make_shared<HTTPConn>(std::move(c),
                                    std::static_pointer_cast<const HTTPObfs>(shared_from_this()));
}

}  // namespace tarsel::transport::ssr::obfs
