#pragma once
// Client: the sending half of mekya. Every Dial opens a session, the carrier of one mKCP
// conversation: the session posts the datagrams mKCP writes in the bodies of POST requests
// (several at once, each started without waiting for the others) and hands mKCP the datagrams
// in the bodies of their responses. An idle session polls with empty requests.
//
// The HTTP side of all sessions (their loops, requests and connections) runs on one strand of
// the client; a session's mKCP connection runs on the executor of the coroutine that dialled
// it. The two meet only in the session's bounded, thread-safe queues.
//
// Beyond what the settings say, this build bounds a session to 8 requests in flight (a server
// that holds responses open would otherwise let requests pile up), sends a datagram that
// alone exceeds "max-request-size" in a request of its own (it could never be taken under the
// bound), keeps a body within the 1 MiB our server takes when "max-request-size" is not set
// (a fast mKCP filled one past it within the write delay, and every datagram in it was lost),
// and waits at least 10 ms where a polling interval of 0 would spin.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/cancel/context.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "transport/mekya/config.h"
#include "transport/mekya/round_tripper.h"

namespace tarsel::transport::mekya {

inline constexpr size_t kQueueCapacity = 256;
inline constexpr int kMaxRequestsInFlight = 8;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Normalizes the URL (its errors are returned) and opens no connection.
  static Result<std::shared_ptr<Client>> New(DialFunc dial, Config cfg);
  Client(DialFunc dial, Config cfg, std::string url);
  ~Client();

  // A new session and the mKCP connection over it. Fails with the context's error once the
  // client is closed or `ctx` has ended, or with mKCP's.
  conn::Task<Result<conn::ConnPtr>> Dial(cancel::ContextPtr ctx);
  // Ends every session, then closes the connections. Acts once; never fails.
  Error Close();

  const std::string& URL() const { return url_; }
  // The strand and round tripper of the HTTP side, made with the first Dial (tests).
  std::shared_ptr<RoundTripper> Transport();

 private:
  DialFunc dial_;
  Config cfg_;
  std::string url_;
  std::pair<cancel::ContextPtr, cancel::CancelFunc> ctx_;
  std::mutex mu_;
  std::shared_ptr<RoundTripper> rt_;
  std::shared_ptr<void> lease_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarsel::transport::mekya
