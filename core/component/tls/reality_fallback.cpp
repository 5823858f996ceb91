#include "component/tls/reality_fallback.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <random>

namespace tarsel::component::tls {

namespace {

namespace nc = common::net::conn;
using namespace std::chrono_literals;

constexpr auto kHeadTimeout = 30s;

// One GET over HTTP/2 with nghttp2 driven by hand: the project has no HTTP/2 client over its
// streams yet, and this request needs nothing beyond the response head.
class OneRequest {
 public:
  OneRequest() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OneRequest::OnFrame);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
  }
  ~OneRequest() { nghttp2_session_del(session_); }
  OneRequest(const OneRequest&) = delete;
  OneRequest& operator=(const OneRequest&) = delete;

  bool Submit(const std::string& authority, const std::string& user_agent,
              const std::string& cookie) {
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0) != 0) return false;
    auto header = [](const char* name, const std::string& value) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                        std::strlen(name), value.size(), NGHTTP2_NV_FLAG_NONE};
    };
    static const std::string kGet = "GET", kHttps = "https", kRoot = "/";
    const nghttp2_nv headers[] = {
        header(":method", kGet), header(":scheme", kHttps),        header(":authority", authority),
        header(":path", kRoot),  header("user-agent", user_agent), header("cookie", cookie),
    };
    stream_ =
        nghttp2_submit_request(session_, nullptr, headers, std::size(headers), nullptr, nullptr);
    return stream_ > 0;
  }

  // Sends what nghttp2 has queued and reads until the response head is in.
  nc::Task<bool> AwaitHead(nc::Conn& conn) {
    std::vector<uint8_t> buf(16384);
    while (true) {
      while (true) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) co_return false;
        if (n == 0) break;
        nc::IoResult w =
            co_await conn.Write(std::span<const uint8_t>(data, static_cast<size_t>(n)));
        if (w.err) co_return false;
      }
      if (head_) co_return true;
      nc::IoResult r = co_await conn.Read(buf);
      if (r.n > 0 && nghttp2_session_mem_recv(session_, buf.data(), r.n) < 0) co_return false;
      if (head_) co_return true;
      if (r.err) co_return false;
    }
  }

 private:
  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self_ptr) {
    auto* self = static_cast<OneRequest*>(self_ptr);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == self->stream_ &&
        frame->headers.cat == NGHTTP2_HCAT_RESPONSE)
      self->head_ = true;
    return 0;
  }

  nghttp2_session* session_ = nullptr;
  int32_t stream_ = -1;
  bool head_ = false;
};

nc::Task<void> Browse(nc::ConnPtr conn, std::string server_name, ClientHelloPreset preset) {
  // A general generator: the draws only need to vary, not to be secret.
  std::mt19937 rng(std::random_device{}());
  const int linger = std::uniform_int_distribution<int>(5, 14)(rng);

  const std::string cookie = PaddingCookie();
  conn->SetDeadline(nc::Clock::now() + kHeadTimeout);
  if (co_await RequestHomePageH2(*conn, server_name, preset.Client, cookie)) {
    conn->SetDeadline(nc::kNoDeadline);
    boost::asio::steady_timer timer(conn->get_executor(), std::chrono::seconds(linger));
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
  }
  conn->Close();
}

}  // namespace

nc::Task<bool> RequestHomePageH2(nc::Conn& conn, const std::string& server_name,
                                 const std::string& user_agent, const std::string& cookie) {
  OneRequest request;
  if (!request.Submit(server_name, user_agent, cookie)) co_return false;
  co_return co_await request.AwaitHead(conn);
}

std::string PaddingCookie() {
  std::mt19937 rng(std::random_device{}());
  return "padding=" + std::string(std::uniform_int_distribution<size_t>(30, 61)(rng), '0');
}

void StartRealityFallback(nc::ConnPtr conn, std::string server_name, ClientHelloPreset preset) {
  auto ex = conn->get_executor();
  boost::asio::co_spawn(ex, Browse(std::move(conn), std::move(server_name), std::move(preset)),
                        boost::asio::detached);
}

}  // namespace tarsel::component::tls
