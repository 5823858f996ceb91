#pragma once
// The mekya settings of both halves: mKCP datagrams carried in the bodies of HTTP requests
// (client to server) and responses (server to client). The numbers are taken as written; the
// floors this build puts under some of them are applied where they are read (see the
// accessors), so a record copied from the configuration stays as it was.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/errors/result.h"
#include "transport/mkcp/config.h"

namespace tarsel::transport::mekya {

// A timer of 0 ms would make an idle session post, or a response end, in a busy loop; such
// values wait this long instead.
inline constexpr std::chrono::milliseconds kTimerFloor{10};

// The largest request body our server takes; a client without "max-request-size" keeps its
// bodies within it.
inline constexpr int64_t kMaxRequestBody = 1 << 20;

struct Config {
  mkcp::Config KCP;
  // Client: the URL every request is posted to.
  std::string URL;
  // Client: HTTP/2 transports used in turn; below 2 means one.
  int64_t H2PoolSize = 0;
  // Client: milliseconds a request waits for more packets once its first one is in.
  int64_t MaxWriteDelay = 0;
  // Client: bound of a request body, length fields included; 0 or less means none.
  int64_t MaxRequestSize = 0;
  // Client: milliseconds after which a request goes out without packets (the poll).
  int64_t PollingIntervalInitial = 0;
  // Server: bytes of bundles after which a response ends; 0 or less means none.
  int64_t MaxWriteSize = 0;
  // Server: milliseconds after which a response ends.
  int64_t MaxWriteDurationMs = 0;
  // Server: responses of one session open at once; 0 or less means no bound.
  int64_t MaxSimultaneousWriteConnection = 0;
  // Server: packets a session queues for its responses.
  int64_t PacketWritingBuffer = 0;

  std::chrono::milliseconds PollingInterval() const { return Floored(PollingIntervalInitial); }
  std::chrono::milliseconds WriteDelay() const {
    return MaxWriteDelay <= 0 ? std::chrono::milliseconds(0) : Floored(MaxWriteDelay);
  }
  std::chrono::milliseconds WriteDuration() const { return Floored(MaxWriteDurationMs); }

 private:
  static std::chrono::milliseconds Floored(int64_t ms) {
    return ms < kTimerFloor.count() ? kTimerFloor : std::chrono::milliseconds(ms);
  }
};

// The URL a client posts to: "https" when it names no scheme (a text that starts with "//"),
// any other scheme refused; the text form with path and query kept. Fails with
// "mekya: empty url", "mekya: unsupported url scheme %q", "mekya: empty url host" or the
// parser's error.
Result<std::string> NormalizeURL(const std::string& text);

}  // namespace tarsel::transport::mekya
