#pragma once
// StreamConn: a Shadowsocks 2022 stream, client or server side.
//
// Request (client to server): salt, one identity header per key but the last, a sealed fixed
// header (type 0, timestamp, length of what follows), a sealed variable header (destination,
// padding length, padding, first payload), then chunks as in the classic AEAD stream but with
// 16-bit lengths. Response: salt, a sealed fixed header (type 1, timestamp, the request's salt,
// length of the first payload), the sealed first payload, then chunks. One nonce counter runs
// through headers and chunks of each direction.
//
// A server reads the request with ReadRequest before anything else; whatever is wrong in it
// (key, timestamp, a replayed salt) fails that call and nothing is written.
#include <optional>
#include <vector>

#include "common/net/conn/copy.h"
#include "transport/layer/layer_conn.h"
#include "transport/shadowsocks/shadowaead/stream.h"
#include "transport/shadowsocks/ss2022/service.h"
#include "transport/socks5/addr.h"

namespace tarsel::transport::shadowsocks::ss2022 {

namespace conn = common::net::conn;

// A request or response that fails a check; the stream is unusable.
extern const Error kBadHeader;
extern const Error kBadTimestamp;
extern const Error kReplayedSalt;
extern const Error kUnknownUser;

class StreamConn final : public layer::LayerConn, public conn::StreamMover {
 public:
  // The request naming `destination` goes out with the first write (or with SendRequest).
  static std::shared_ptr<StreamConn> Client(conn::ConnPtr inner, MethodPtr method,
                                            socks5::Addr destination);
  static std::shared_ptr<StreamConn> Server(conn::ConnPtr inner, ServicePtr service);

  // Client: sends the request now, padded, with no payload.
  conn::Task<Error> SendRequest();
  // Server: reads and checks the request; the destination it names.
  conn::Task<Result<socks5::Addr>> ReadRequest();

  conn::Task<conn::IoResult> Read(std::span<uint8_t> p) override;
  // An empty write sends nothing (a zero-length chunk means nothing in this format).
  conn::Task<conn::IoResult> Write(std::span<const uint8_t> p) override;
  conn::Task<conn::CopyResult> WriteTo(conn::Conn& dst, conn::ByteCounter& moved) override;
  conn::Task<conn::CopyResult> ReadFrom(conn::Conn& src, conn::ByteCounter& moved) override;

  std::optional<bool> NeedHandshake() override {
    if (service_) return std::nullopt;
    return !w_.has_value();
  }

  // Use Client or Server.
  StreamConn(conn::ConnPtr inner, MethodPtr method, ServicePtr service, socks5::Addr destination);

 private:
  // Client: reads and checks the response header.
  conn::Task<Error> ReadResponse();
  // Seals the first header(s) with up to 16383 bytes of p and sends them; the count of p's bytes
  // that went out.
  conn::Task<conn::IoResult> WriteFirst(std::span<const uint8_t> p);
  std::vector<uint8_t> RequestHead(std::span<const uint8_t> payload, AeadPtr& aead,
                                   Error& err) const;
  std::vector<uint8_t> ResponseHead(std::span<const uint8_t> payload, AeadPtr& aead,
                                    Error& err) const;

  MethodPtr method_;
  ServicePtr service_;         // null on the client side
  socks5::Addr destination_;   // client
  std::vector<uint8_t> salt_;  // client: the request's; server: the request's, echoed back
  std::vector<uint8_t> user_key_;
  std::vector<uint8_t> initial_;  // server: payload that came in the request header
  size_t initial_off_ = 0;
  std::optional<shadowaead::Reader> r_;
  std::optional<shadowaead::Writer> w_;
};

}  // namespace tarsel::transport::shadowsocks::ss2022
