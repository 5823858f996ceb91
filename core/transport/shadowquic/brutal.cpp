/*
 * Settles by one request and one answer which congestion controller each end of a connection sends
 * with. NegotiateBrutal writes the client's receive rate; HandleBrutalNegotiation reads it,
 * installs the server's controller and replies with the server's own receive rate, from which the
 * client picks its controller. The choices sit in DecideServerBrutal and ClientBrutalRate, which
 * do no I/O, and in both a rate of 0 selects BBR.
 */
#include "transport/shadowquic/brutal.h"

#include <algorithm>
#include <chrono>

#include "log/log.h"
#include "transport/quic/brutal_sender.h"
#include "transport/quic/congestion_choice.h"

namespace tarsel::transport::shadowquic {

const Error ErrBrutalNegotiationFailed = Error::New("shadowquic: brutal negotiation failed");

namespace {
constexpr auto kNegotiationTime = std::chrono::seconds(10);
constexpr uint64_t kBrutalDatagramSize = 1280;
}  // namespace

void SetBrutalCongestionController(quic::Connection& connection, uint64_t rate) {
  if (rate == 0) return;
  auto sender = std::make_unique<quic::BrutalSender>(quic::BrutalSender::Flavour::kVersion2, rate);
  sender->SetMaxDatagramSize(kBrutalDatagramSize);
  connection.SetCongestionController(std::move(sender));
}

Result<ServerBrutalDecision> DecideServerBrutal(const ServerBrutalSettings& server,
                                                uint64_t client_rate) {
  // The one refusal: the caller then returns without writing, so the client gets no answer and
  // changes nothing.
  if (server.ReceiveBPS > 0 && server.IgnoreClientBandwidth && client_rate == 0)
    return ErrBrutalNegotiationFailed;
  if (server.ReceiveBPS == 0 && server.IgnoreClientBandwidth) return ServerBrutalDecision{0, true};
  if (client_rate == 0) return ServerBrutalDecision{0, true};
  // Must come before the minimum below: min(50000000, 0) would also give 0, but with fell_back
  // false.
  if (server.SendBPS == 0) {
    log::Infoln("[ShadowQUIC] a client asked for brutal at %d B/s, but no up rate is set: bbr",
                client_rate);
    return ServerBrutalDecision{0, true};
  }
  return ServerBrutalDecision{std::min(client_rate, server.SendBPS), false};
}

uint64_t ClientBrutalRate(uint64_t client_send, uint64_t server_rate, bool server_fell_back) {
  if (server_fell_back) return 0;
  // The server's receive rate caps what the client sends: 100000000 against 20000000 gives
  // 20000000. A server rate of 0 sets no cap.
  return server_rate == 0 ? client_send : std::min(server_rate, client_send);
}

nc::Task<void> HandleBrutalNegotiation(quic::StreamConn& stream, quic::QuicConn& conn,
                                       const ServerBrutalSettings& settings) {
  Result<BrutalFrame> request = co_await ReadBrutalFrame(stream);
  if (!request) co_return;
  Result<ServerBrutalDecision> decision = DecideServerBrutal(settings, request->rate);
  if (!decision) co_return;
  if (decision->rate > 0) {
    SetBrutalCongestionController(conn.Quic(), decision->rate);
  } else {
    quic::SetCongestionController(conn.Quic(), "bbr", settings.CWND, settings.BBRProfile);
  }
  const Bytes response = EncodeBrutalResponse(settings.ReceiveBPS, decision->fell_back);
  (void)co_await stream.Write(response);
}

nc::Task<void> NegotiateBrutal(std::shared_ptr<ConnState> state, ClientBrutalSettings settings) {
  // One absolute deadline for opening, writing and reading, so the steps share the ten seconds.
  const nc::Deadline until = nc::Clock::now() + kNegotiationTime;
  auto opened = co_await state->Streams().Open(true, until);
  if (!opened) co_return;
  std::shared_ptr<quic::StreamConn> stream = *opened;
  (void)stream->SetReadDeadline(until);
  (void)stream->SetWriteDeadline(until);
  const Bytes request = EncodeBrutalRequest(settings.ReceiveBPS);
  nc::IoResult w = co_await stream->Write(request);
  if (!w.err) {
    Result<BrutalFrame> response = co_await ReadBrutalFrame(*stream);
    // The connection may have ended during the waits above, so this is checked before its
    // controller is replaced.
    if (response && !state->Ended()) {
      const uint64_t rate = ClientBrutalRate(settings.SendBPS, response->rate, response->fell_back);
      quic::Connection& connection = state->Streams().Conn().Quic();
      if (rate > 0) {
        SetBrutalCongestionController(connection, rate);
      } else {
        quic::SetCongestionController(connection, "bbr", settings.CWND, settings.BBRProfile);
      }
    }
  }
  (void)stream->Close();
}

}  // namespace tarsel::transport::shadowquic
