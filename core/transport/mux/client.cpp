#include "transport/mux/client.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "transport/layer/layer_conn.h"
#include "transport/layer/on_executor.h"
#include "transport/mux/h2mux.h"
#include "transport/mux/packet_conn.h"
#include "transport/mux/padding_conn.h"
#include "transport/mux/server.h"

namespace tarsel::transport::mux {

namespace asio = boost::asio;
using conn::IoResult;

namespace {

// A client stream: the request went out when it was opened; the server's status is read
// before the first reply byte, so the caller's first write is not held up by a round trip.
class ClientStream final : public layer::LayerConn {
 public:
  using LayerConn::LayerConn;
  conn::Task<IoResult> Read(std::span<uint8_t> p) override {
    if (!status_read_) {
      status_read_ = true;
      if (Error err = co_await ReadStreamResponse(*inner_)) co_return IoResult{0, err};
    }
    IoResult r = co_await inner_->Read(p);
    co_return r;
  }
  conn::Task<IoResult> Write(std::span<const uint8_t> p) override { return inner_->Write(p); }

 private:
  bool status_read_ = false;
};

// A carrier of smux or yamux framing.
class FramedCarrier final : public Carrier {
 public:
  explicit FramedCarrier(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  conn::Task<Result<conn::ConnPtr>> Open() override {
    auto stream = co_await session_->Open();
    if (!stream) co_return stream.error();
    co_return conn::ConnPtr(*stream);
  }
  bool CanOpen() const override { return session_->CanOpen(); }
  int NumStreams() const override { return session_->NumStreams(); }
  void Close() override { session_->Close(); }

 private:
  std::shared_ptr<Session> session_;
};

// The client side of a carrier that just sent its session request.
Result<std::shared_ptr<Carrier>> StartCarrier(Protocol protocol, conn::ConnPtr carrier) {
  if (protocol == Protocol::kH2mux) return StartH2muxClient(std::move(carrier));
  auto config = ConfigFor(static_cast<uint8_t>(protocol));
  if (!config) return config.error();
  return std::shared_ptr<Carrier>(std::make_shared<FramedCarrier>(
      Session::Start(Session::Role::kClient, std::move(carrier), *config)));
}

}  // namespace

Result<std::shared_ptr<Client>> Client::New(ClientOptions options) {
  if (options.max_streams == 0 && options.max_connections == 0) options.min_streams = 8;
  return std::make_shared<Client>(std::move(options));
}

std::shared_ptr<Carrier> Client::Pick() {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [](const auto& s) { return !s->CanOpen(); });
  auto least = std::min_element(
      sessions_.begin(), sessions_.end(),
      [](const auto& a, const auto& b) { return a->NumStreams() < b->NumStreams(); });
  if (least == sessions_.end()) return nullptr;
  const int n = (*least)->NumStreams();
  if (options_.max_connections > 0) {
    if (static_cast<int>(sessions_.size()) >= options_.max_connections) return *least;
    return n < std::max(options_.min_streams, 1) ? *least : nullptr;
  }
  if (options_.max_streams > 0) return n < options_.max_streams ? *least : nullptr;
  return n < options_.min_streams ? *least : nullptr;
}

Task<Result<std::shared_ptr<Carrier>>> Client::PickOrDial() {
  if (auto s = Pick()) co_return s;
  co_await dialing_.Lock();
  // Another caller may have opened one meanwhile.
  if (auto s = Pick()) {
    dialing_.Unlock();
    co_return s;
  }
  auto dialed = co_await options_.dial();
  if (!dialed) {
    dialing_.Unlock();
    co_return dialed.error();
  }
  conn::ConnPtr carrier = *dialed;
  auto request = EncodeSessionRequest({options_.protocol, options_.padding});
  IoResult w = co_await carrier->Write(request);
  if (w.err) {
    carrier->Close();
    dialing_.Unlock();
    co_return w.err;
  }
  if (options_.padding) carrier = std::make_shared<PaddingConn>(carrier);
  auto session = StartCarrier(options_.protocol, carrier);
  if (!session) {
    carrier->Close();
    dialing_.Unlock();
    co_return session.error();
  }
  {
    std::lock_guard lock(mu_);
    sessions_.push_back(*session);
  }
  dialing_.Unlock();
  co_return *session;
}

Task<Result<conn::ConnPtr>> Client::OpenStream() {
  auto self = shared_from_this();
  const conn::Executor user = co_await asio::this_coro::executor;
  // Carriers are picked and dialled on the client's strand, one dial at a time.
  const conn::Executor strand = strand_.Get(user);
  auto pick = PickOrDial();
  Result<std::shared_ptr<Carrier>> session = co_await layer::OnExecutor(strand, std::move(pick));
  if (!session) co_return session.error();
  auto opened = co_await (*session)->Open();
  co_return opened;
}

Task<Result<conn::ConnPtr>> Client::DialStream(socks5::Addr destination) {
  auto stream = co_await OpenStream();
  if (!stream) co_return stream.error();
  auto request = EncodeStreamRequest({false, false, std::move(destination)});
  IoResult w = co_await (*stream)->Write(request);
  if (w.err) {
    (*stream)->Close();
    co_return w.err;
  }
  co_return conn::ConnPtr(std::make_shared<ClientStream>(*stream));
}

Task<Result<conn::PacketConnPtr>> Client::ListenPacket(socks5::Addr destination) {
  auto stream = co_await OpenStream();
  if (!stream) co_return stream.error();
  auto dest = socks5::UDPAddr(destination.view());
  auto request = EncodeStreamRequest({true, true, std::move(destination)});
  IoResult w = co_await (*stream)->Write(request);
  if (w.err) {
    (*stream)->Close();
    co_return w.err;
  }
  co_return conn::PacketConnPtr(
      std::make_shared<StreamPacketConn>(*stream, true, dest ? *dest : conn::Addr{}, true));
}

void Client::Reset() {
  std::vector<std::shared_ptr<Carrier>> sessions;
  {
    std::lock_guard lock(mu_);
    sessions.swap(sessions_);
  }
  for (auto& s : sessions)
    s->Close();
}

size_t Client::Carriers() {
  std::lock_guard lock(mu_);
  std::erase_if(sessions_, [](const auto& s) { return !s->CanOpen(); });
  return sessions_.size();
}

}  // namespace tarsel::transport::mux
