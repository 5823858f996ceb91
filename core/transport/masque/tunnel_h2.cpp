/*
 * Carries IP packets as capsules on one CONNECT stream of an HTTP/2 connection. Set-up starts a
 * session, sends the request and wraps the stream in an IpConn only when the answer is 200; a
 * failed request closes the session. Incoming bytes pass from the stream into one capsule reader,
 * which the waiting and the non-waiting read share. Outgoing packets are checked, gathered in one
 * buffer and written together. One closed flag tells both directions that the tunnel was shut.
 */
#include "transport/masque/tunnel_h2.h"

#include <atomic>

#include "common/net/conn/errors.h"
#include "common/net/conn/give_up_at.h"
#include "component/http2/session.h"
#include "component/tls/peer_alert.h"
#include "log/log.h"
#include "transport/masque/capsule.h"
#include "transport/masque/ip_packet.h"
#include "transport/masque/tunnel_url.h"

namespace tarsel::transport::masque {

namespace {

namespace http2 = component::http2;

class H2IpConn : public IpConn {
 public:
  H2IpConn(std::shared_ptr<http2::Session> session, http2::StreamPtr stream)
      : session_(std::move(session)), stream_(std::move(stream)) {}

  // Takes a capsule from the reader first and reads the stream only when none is complete. One
  // read may bring several capsules and one capsule may need several reads, so what is left over
  // waits in the reader for the next call.
  nc::Task<Result<std::vector<uint8_t>>> ReadPacket() override {
    for (;;) {
      if (closed_) co_return nc::kClosed;
      auto capsule = reader_.Next();
      if (!capsule) {
        co_await Close();
        co_return capsule.error();
      }
      if (!*capsule) {
        auto r = co_await stream_->Read(chunk_);
        reader_.Feed(std::span<const uint8_t>(chunk_).first(r.n));
        if (r.err && reader_.Buffered() == 0) {
          // Taken before Close() sets the flag: it tells a read cut short by somebody else's
          // Close(), which gives a plain kClosed, from an end that came from the stream.
          const bool closed_before = closed_;
          co_await Close();
          if (closed_before) co_return nc::kClosed;
          // A stream that ended or was reset brings nothing more: the tunnel must end.
          if (Is(r.err, nc::kEOF)) co_return r.err;
          co_return Errorf("%v: %w", r.err, nc::kClosed);
        }
        continue;
      }
      if ((*capsule)->type != kDatagramCapsule) continue;
      if (Error bad = CheckIncomingPacket((*capsule)->value)) {
        log::Debugln("[MASQUE] dropping proxied packet: %s", bad.text());
        continue;
      }
      co_return std::move((*capsule)->value);
    }
  }

  // Hands out only what earlier reads have put into the reader and never touches the stream, so it
  // cannot wait. An empty result means no complete good packet for now, not that the tunnel has
  // ended.
  std::optional<std::vector<uint8_t>> TakeArrivedPacket() override {
    while (!closed_) {
      // An error stays in the reader for ReadPacket to report.
      auto capsule = reader_.Next();
      if (!capsule || !*capsule) break;
      if ((*capsule)->type != kDatagramCapsule) continue;
      if (Error bad = CheckIncomingPacket((*capsule)->value)) {
        log::Debugln("[MASQUE] dropping proxied packet: %s", bad.text());
        continue;
      }
      return std::move((*capsule)->value);
    }
    return std::nullopt;
  }

  nc::Task<Error> WritePacket(std::span<uint8_t> packet) override {
    const std::span<uint8_t> one[] = {packet};
    co_return co_await WritePackets(one);
  }

  // The capsules of all the packets go in one write, so that they share frames and TLS records.
  nc::Task<Error> WritePackets(std::span<const std::span<uint8_t>> packets) override {
    if (closed_) co_return nc::kClosed;
    // Clearing keeps the capacity for the next batch. The stream uses this buffer until the write
    // below returns, so one batch has to finish before another begins.
    capsule_.clear();
    for (std::span<uint8_t> packet : packets) {
      if (Error bad = PrepareOutgoingPacket(packet)) {
        log::Debugln("[MASQUE] dropping proxied packet (%d bytes) that can't be proxied: %s",
                     packet.size(), bad.text());
        continue;
      }
      AppendCapsule(capsule_, kDatagramCapsule, packet);
    }
    if (capsule_.empty()) co_return Error{};
    auto w = co_await stream_->Write(capsule_);
    if (!w.err) co_return Error{};
    if (closed_) co_return nc::kClosed;
    // The stream carries every packet: once a write on it failed, none can follow.
    co_return Errorf("connect-ip: failed to send datagram capsule: %v: %w", w.err, nc::kClosed);
  }

  nc::Task<void> Close() override {
    // Set before the reset, so that a read or write which the reset wakes already sees the flag
    // and reports a plain kClosed.
    closed_ = true;
    stream_->Reset();
    session_->Close();
    co_return;
  }

 private:
  std::shared_ptr<http2::Session> session_;
  http2::StreamPtr stream_;
  std::atomic<bool> closed_ = false;
  // Reading side.
  CapsuleReader reader_;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(16 * 1024);
  // Writing side: one buffer for every batch of capsules.
  std::vector<uint8_t> capsule_;
};

// The request and its answer. `final` tells that the error is reported as it is.
nc::Task<Result<std::shared_ptr<IpConn>>> Dial(std::shared_ptr<http2::Session> session,
                                               const std::string& uri_template,
                                               nc::Deadline deadline, bool* final) {
  auto url = ParseTunnelTemplate(uri_template);
  if (!url) co_return url.error();
  http2::ClientRequest request;
  request.method = "CONNECT";
  request.authority = url->h2_authority;
  request.fields = {{"cf-connect-proto", "cf-connect-ip"}, {"pq-enabled", "false"}};
  request.has_body = true;
  auto stream = co_await session->Open(request);
  if (!stream) co_return Errorf("connect-ip: failed to send request: %w", stream.error());
  // At the deadline the stream is reset, which ends the wait for the answer. Done() calls that off
  // once there is an answer or an error.
  nc::GiveUpAt give_up(session->get_executor(), deadline, [s = *stream] { s->Reset(); });
  auto head = co_await (*stream)->Response();
  give_up.Done();
  if (!head) co_return Errorf("connect-ip: failed to send request: %w", head.error());
  if (head->status < 200 || head->status > 299) {
    (*stream)->Reset();
    co_return Errorf("connect-ip: server responded with %d", head->status);
  }
  // Other 2xx answers are refused too. A 204 sets `final` and reads "failed to dial connect-ip:
  // 204", while a 403 has ended above and gets the "over HTTP/2" prefix from the caller.
  if (head->status != 200) {
    (*stream)->Reset();
    *final = true;
    co_return Errorf("failed to dial connect-ip: %d", head->status);
  }
  co_return std::shared_ptr<IpConn>(std::make_shared<H2IpConn>(session, *stream));
}

}  // namespace

// Looks through wrapped errors, so the %w in Dial() matters: with %v the alert would survive only
// as text and the refusal would pass for a common failure.
bool AccessDenied(const Error& err) {
  return Is(err, component::tls::PeerAlert(kAccessDeniedAlert));
}

nc::Task<Result<std::shared_ptr<IpConn>>> ConnectTunnelH2(nc::ConnPtr tls, std::string uri_template,
                                                          nc::Deadline deadline) {
  auto session = http2::Session::Client(std::move(tls));
  if (!session)
    co_return Errorf("connect-ip: failed to create client connection: %w", session.error());
  bool final = false;
  auto conn = co_await Dial(*session, uri_template, deadline, &final);
  if (conn) co_return conn;
  (*session)->Close();
  // TLS 1.3 servers judge the client certificate after the handshake: the refusal comes with
  // the first bytes read.
  if (AccessDenied(conn.error())) co_return ErrLoginFailed;
  if (final) co_return conn.error();
  co_return Errorf("failed to dial connect-ip over HTTP/2: %w", conn.error());
}

}  // namespace tarsel::transport::masque
