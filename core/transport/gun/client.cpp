#include "transport/gun/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/net/conn/errors.h"
#include "component/http2/session.h"

namespace tarsel::transport::gun {
namespace asio = boost::asio;
using common::net::conn::IoResult;
using common::net::conn::Task;
namespace http2 = component::http2;

namespace {

// The response body of a call, read through the stream.
class StreamSource final : public http2::BodyReader {
 public:
  explicit StreamSource(http2::StreamPtr stream) : stream_(std::move(stream)) {}
  Task<IoResult> Read(std::span<uint8_t> p) override { return stream_->Read(p); }

 private:
  http2::StreamPtr stream_;
};

http2::Settings SettingsOf(const Config& config) {
  http2::Settings settings;
  settings.ping_interval = std::chrono::seconds(config.PingInterval);
  return settings;
}

Task<Result<common::net::conn::ConnPtr>> DialChecked(std::shared_ptr<const DialFunc> dial) {
  auto dialed = co_await (*dial)();
  if (!dialed.ok()) co_return dialed.error();
  if (dialed->check_alpn && dialed->alpn != "h2") {
    dialed->conn->Close();
    co_return Errorf("http2: unexpected ALPN protocol %s, want %s", dialed->alpn, "h2");
  }
  co_return dialed->conn;
}

}  // namespace

// A tunnel of the client: a POST whose request body carries the upstream messages and whose
// response body the downstream ones.
class ClientConn final : public Conn {
 public:
  ClientConn(common::net::conn::Executor ex, TransportPtr transport)
      : Conn(std::move(ex)), transport_(std::move(transport)) {}
  // A call dropped without Close is cancelled, which also ends a background read.
  ~ClientConn() override {
    if (stream_) stream_->Reset();
  }

  Task<void> Start() {
    auto self = shared_from_this();
    http2::ClientRequest request;
    request.method = "POST";
    request.scheme = "https";
    request.authority = transport_->config_.Host;
    request.path = transport_->path_;
    request.has_body = true;
    request.fields = {
        {"content-type", "application/grpc"},
        // gRPC servers of the C core refuse a call without it.
        {"te", "trailers"},
        {"user-agent",
         transport_->config_.UserAgent.empty() ? kDefaultUserAgent : transport_->config_.UserAgent},
    };
    http2::ConnectionObtained obtained = [this](const common::net::conn::Addr& local,
                                                const common::net::conn::Addr& remote) {
      local_ = local;
      remote_ = remote;
    };
    auto stream = co_await transport_->http_.Open(request, obtained);
    if (!stream.ok()) {
      Started(stream.error());
      co_return;
    }
    stream_ = *stream;
    source_ = std::make_shared<StreamSource>(stream_);
    if (IsClosed()) stream_->Reset();
    StateChanged().Wake();  // writes may go now
    auto head = co_await stream_->Response();
    Error err;
    if (!head.ok()) {
      err = head.error();
    } else if (head->status != 200) {
      // A CDN's error page is not read as messages.
      err = Errorf("grpc: unexpected response status %d", head->status);
    } else if (http2::GetField(head->fields, "content-type").rfind("application/grpc", 0) != 0) {
      err =
          Errorf("grpc: unexpected content type %q", http2::GetField(head->fields, "content-type"));
    }
    if (err) stream_->Reset();
    Started(err);
  }

 protected:
  std::shared_ptr<http2::BodyReader> Source() override { return source_; }
  bool CanWriteBeforeStart() const override { return stream_ != nullptr; }
  Task<IoResult> SendMessage(std::span<const uint8_t> message) override {
    auto r = co_await stream_->Write(message);
    co_return r;
  }
  Error CloseHalves() override {
    if (stream_) stream_->Reset();
    return {};
  }

 private:
  TransportPtr transport_;
  http2::StreamPtr stream_;
  std::shared_ptr<StreamSource> source_;
};

Transport::Transport(DialFunc dial, Config config)
    : config_(std::move(config)),
      path_(ServiceNameToPath(config_.ServiceName.empty() ? "GunService" : config_.ServiceName)),
      http_(http2::TransportOptions{[shared = std::make_shared<const DialFunc>(std::move(dial))] {
                                      return DialChecked(shared);
                                    },
                                    SettingsOf(config_)}) {}

std::shared_ptr<Conn> Transport::Dial(common::net::conn::Executor ex) {
  auto conn = std::make_shared<ClientConn>(ex, shared_from_this());
  ++count_;
  conn->OnClose([self = shared_from_this()] { --self->count_; });
  asio::co_spawn(ex, conn->Start(), asio::detached);
  return conn;
}

Error Transport::Close() {
  http_.CloseAll();
  return {};
}

Client::Client(Maker maker, int max_connections, int min_streams, int max_streams)
    : maker_(std::move(maker)),
      max_connections_(
          max_connections == 0 && min_streams == 0 && max_streams == 0 ? 1 : max_connections),
      min_streams_(min_streams),
      max_streams_(max_streams) {}

TransportPtr Client::GetTransport() {
  std::lock_guard lock(mutex_);
  TransportPtr least;
  for (const auto& t : transports_) {
    if (!least || t->Count() < least->Count()) least = t;
  }
  auto make = [this] {
    transports_.push_back(maker_());
    return transports_.back();
  };
  if (!least) return make();
  if (least->Count() == 0) return least;
  if (max_connections_ > 0) {
    if (static_cast<int>(transports_.size()) >= max_connections_ || least->Count() < min_streams_)
      return least;
    return make();
  }
  if (max_streams_ > 0 && least->Count() < max_streams_) return least;
  return make();
}

std::shared_ptr<Conn> Client::Dial(common::net::conn::Executor ex) {
  return GetTransport()->Dial(std::move(ex));
}

Error Client::Close() {
  std::vector<TransportPtr> transports;
  {
    std::lock_guard lock(mutex_);
    transports.swap(transports_);
  }
  std::vector<Error> errs;
  for (const auto& t : transports)
    errs.push_back(t->Close());
  return Join(std::move(errs));
}

std::vector<TransportPtr> Client::Transports() {
  std::lock_guard lock(mutex_);
  return transports_;
}

}  // namespace tarsel::transport::gun
