#pragma once
// Two Connections, client and server, joined by a simulated path in virtual time: datagrams
// take a fixed delay, a drop rule may lose them, and time jumps to the next timer when nothing
// is in flight. Deterministic, so a failure replays exactly.
#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "component/ca/keypair.h"
#include "transport/quic/connection.h"

namespace tarsel::transport::quic {

// A self-signed certificate and key (P-256 unless another key type is named) as the QUIC
// server presents them.
inline component::tls::server::Credential TestCredential(const std::string& key_type = "p256") {
  auto pair = component::ca::NewRandomTLSKeyPair(key_type);
  auto parsed = component::ca::ParseKeyPair(pair->certificate_pem, pair->key_pem);
  component::tls::server::Credential c;
  for (const auto& cert : (*parsed)->chain) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    c.chain.emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  EVP_PKEY* key = (*parsed)->key.get();
  EVP_PKEY_up_ref(key);
  c.key.reset(key, EVP_PKEY_free);
  return c;
}

class ConnectionPair {
 public:
  // Whether the n-th datagram (counted per direction from 0) is lost.
  using DropRule = std::function<bool(size_t n, bool to_server)>;

  ConnectionPair(ConnectionConfig client_config, ConnectionConfig server_config,
                 DropRule drop = nullptr, Duration delay = std::chrono::milliseconds(10))
      : ConnectionPair(client_config, server_config, DefaultClientTls(), {{}, {"test"}},
                       std::move(drop), delay) {}
  // With the client's TLS configuration (its session cache) and the server's protocols and
  // tickets given; a server without a certificate gets a fresh one.
  ConnectionPair(ConnectionConfig client_config, ConnectionConfig server_config,
                 component::ca::TLSConfigPtr client_tls, Connection::ServerTls server_tls,
                 DropRule drop = nullptr, Duration delay = std::chrono::milliseconds(10))
      : server_config_(server_config),
        server_tls_(std::move(server_tls)),
        drop_(std::move(drop)),
        delay_(delay) {
    auto c = Connection::Client(client_config, client_tls, now_);
    if (c) client_ = std::move(*c);
  }

  static component::ca::TLSConfigPtr DefaultClientTls() {
    auto tls = std::make_shared<component::ca::TLSConfig>();
    tls->ServerName = "quic.test";
    tls->NextProtos = {"test"};
    tls->InsecureSkipVerify = true;
    return tls;
  }

  Connection* client() { return client_.get(); }
  Connection* server() { return server_.get(); }
  Clock::time_point Now() const { return now_; }
  // Datagrams larger than `bytes` are lost, as on a path with that MTU (0: no limit).
  void SetLargestDatagram(size_t bytes) { largest_carried_ = bytes; }
  // The largest datagram that went through towards the server or the client.
  size_t LargestDelivered(bool to_server) const {
    return to_server ? largest_to_server_ : largest_to_client_;
  }

  // Runs until `done` holds or `limit` of virtual time passed; returns `done`'s last answer.
  bool RunUntil(const std::function<bool()>& done, Duration limit = std::chrono::seconds(60)) {
    const auto end = now_ + limit;
    while (now_ < end) {
      Exchange();
      if (done()) return true;
      auto next = Clock::time_point::max();
      if (!queue_.empty()) next = queue_.front().at;
      if (client_) next = std::min(next, client_->NextTimeout());
      if (server_) next = std::min(next, server_->NextTimeout());
      if (next == Clock::time_point::max()) return done();
      now_ = std::max(now_, std::min(next, end));
      while (!queue_.empty() && queue_.front().at <= now_) {
        Packet p = std::move(queue_.front());
        queue_.pop_front();
        Deliver(p);
      }
      if (client_ && client_->NextTimeout() <= now_) client_->OnTimeout(now_);
      if (server_ && server_->NextTimeout() <= now_) server_->OnTimeout(now_);
    }
    return done();
  }

 private:
  struct Packet {
    Clock::time_point at;
    bool to_server;
    std::vector<uint8_t> bytes;
  };

  void Exchange() {
    for (Connection* from : {client_.get(), server_.get()}) {
      if (!from) continue;
      const bool to_server = from == client_.get();
      for (;;) {
        std::vector<uint8_t> d = from->Send(now_);
        if (d.empty()) break;
        size_t& n = to_server ? sent_to_server_ : sent_to_client_;
        if (drop_ && drop_(n++, to_server)) continue;
        if (largest_carried_ && d.size() > largest_carried_) continue;
        size_t& largest = to_server ? largest_to_server_ : largest_to_client_;
        largest = std::max(largest, d.size());
        queue_.push_back({now_ + delay_, to_server, std::move(d)});
      }
    }
  }

  void Deliver(Packet& p) {
    if (!p.to_server) {
      client_->Receive(p.bytes, now_);
      return;
    }
    if (!server_) {
      auto header = ParsePacketHeader(p.bytes, server_config_.connection_id_length);
      if (!header) return;
      if (server_tls_.credential.chain.empty()) server_tls_.credential = TestCredential();
      auto s = Connection::Server(server_config_, server_tls_, *header, now_);
      if (!s) return;
      server_ = std::move(*s);
    }
    server_->Receive(p.bytes, now_);
  }

  ConnectionConfig server_config_;
  Connection::ServerTls server_tls_;
  DropRule drop_;
  Duration delay_;
  Clock::time_point now_ = Clock::now();
  std::unique_ptr<Connection> client_;
  std::unique_ptr<Connection> server_;
  std::deque<Packet> queue_;
  size_t sent_to_server_ = 0;
  size_t sent_to_client_ = 0;
  size_t largest_carried_ = 0;
  size_t largest_to_server_ = 0;
  size_t largest_to_client_ = 0;
};

}  // namespace tarsel::transport::quic
