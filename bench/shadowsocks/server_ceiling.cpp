// What one Shadowsocks stream through a server can reach at best: an ideal client spends nothing
// on crypto while it runs (its upload is sealed beforehand, its download is read without being
// opened), so its rate is the server's own limit. bench/shadowsocks.sh runs it beside plain
// clients that go through the core's and v2ray's tunnels to the same server.
// Modes (all on 127.0.0.1; rates are printed in bits per second):
//   sink PORT                                discards what every connection sends
//   source PORT BYTES                        sends BYTES to every connection, then closes it
//   send PORT BYTES                          sends BYTES, prints the rate
//   receive PORT                             reads to the end, prints the rate
//   sealed-send SERVER PASSWORD TARGET BYTES       the ideal upload of BYTES to TARGET (sealed
//                                                  on a second thread, ahead of the writes)
//   sealed-receive SERVER PASSWORD TARGET          the ideal download from TARGET; its rate
//                                                  counts the chunks' framing (under 2%)
// The cipher is aes-128-gcm.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/aead.h"
#include "transport/shadowsocks/core/kdf.h"
#include "transport/shadowsocks/shadowaead/cipher.h"

namespace {

namespace ss = tarsel::transport::shadowsocks;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 16383;
constexpr size_t kKey = 16;

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = Loopback(port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) Fail("connect");
  return s;
}

void SendAll(int s, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(s, p, n);
    if (w <= 0) Fail("write");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Prints the rate of `counted` bytes sent since `start`, then waits for the peer to close.
void Finish(int s, Clock::time_point start, size_t counted) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.0f\n", static_cast<double>(counted) * 8 / seconds);
  shutdown(s, SHUT_WR);
  char b;
  while (read(s, &b, 1) > 0) {
  }
  close(s);
}

// Reads to the end and prints the rate, from the first byte to the last.
void ReceiveMeasured(int s) {
  std::vector<uint8_t> buf(1 << 20);
  size_t total = 0;
  Clock::time_point first, last;
  for (;;) {
    const ssize_t r = read(s, buf.data(), buf.size());
    if (r <= 0) break;
    last = Clock::now();
    if (total == 0) first = last;
    total += static_cast<size_t>(r);
  }
  close(s);
  const double seconds = std::chrono::duration<double>(last - first).count();
  std::printf("%.0f\n", seconds > 0 ? static_cast<double>(total) * 8 / seconds : 0.0);
}

// Serves every connection on its own thread.
template <typename Handler>
void Serve(int port, Handler handle) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const sockaddr_in a = Loopback(port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) Fail("bind");
  listen(s, 16);
  for (;;) {
    const int c = accept(s, nullptr, nullptr);
    if (c >= 0) std::thread(handle, c).detach();
  }
}

// A client's stream: its salt, then sealed chunks.
class SealedStream {
 public:
  explicit SealedStream(const std::string& password) {
    const std::vector<uint8_t> key = ss::core::Kdf(password, kKey);
    salt_.resize(kKey);
    RAND_bytes(salt_.data(), static_cast<int>(salt_.size()));
    auto cipher = ss::shadowaead::AESGCM(key);
    auto aead = (*cipher)->Encrypter(salt_);
    aead_ = std::move(*aead);
  }

  const std::vector<uint8_t>& Salt() const { return salt_; }

  // Appends the sealed length and the sealed payload to `out`.
  void Chunk(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
    const uint8_t length[2] = {static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size())};
    Seal(std::span<const uint8_t>(length, 2), out);
    Seal(payload, out);
  }

 private:
  void Seal(std::span<const uint8_t> text, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + text.size() + 16);
    aead_->Seal(out.data() + at, nonce_, text);
    for (auto& b : nonce_)
      if (++b != 0) break;
  }

  std::vector<uint8_t> salt_;
  std::vector<uint8_t> nonce_ = std::vector<uint8_t>(12, 0);
  tarsel::common::crypto::AeadPtr aead_;
};

// Blocks handed between the sealing and the writing thread.
class Channel {
 public:
  void Put(std::vector<uint8_t> block) {
    std::lock_guard lock(mu_);
    blocks_.push_back(std::move(block));
    changed_.notify_one();
  }
  std::vector<uint8_t> Take() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !blocks_.empty(); });
    std::vector<uint8_t> b = std::move(blocks_.front());
    blocks_.pop_front();
    return b;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> blocks_;
};

std::vector<uint8_t> Target(int port) {
  return {1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  const auto usage = [] {
    std::fprintf(stderr, "usage: see the top of server_ceiling.cpp\n");
    std::exit(2);
  };
  const auto arg = [&](size_t i) {
    if (i >= a.size()) usage();
    return a[i];
  };
  const std::string mode = arg(0);
  if (mode == "sink") {
    Serve(std::stoi(arg(1)), [](int c) {
      std::vector<uint8_t> buf(1 << 20);
      while (read(c, buf.data(), buf.size()) > 0) {
      }
      close(c);
    });
  } else if (mode == "source") {
    const size_t bytes = std::stoull(arg(2));
    Serve(std::stoi(arg(1)), [bytes](int c) {
      const std::vector<uint8_t> buf(1 << 20, 0x5a);
      for (size_t left = bytes; left > 0;) {
        const ssize_t w = write(c, buf.data(), std::min(left, buf.size()));
        if (w <= 0) break;
        left -= static_cast<size_t>(w);
      }
      shutdown(c, SHUT_WR);
      char b;
      while (read(c, &b, 1) > 0) {
      }
      close(c);
    });
  } else if (mode == "send") {
    const size_t bytes = std::stoull(arg(2));
    const std::vector<uint8_t> buf(1 << 20, 0x5a);
    const int s = Connect(std::stoi(arg(1)));
    const auto start = Clock::now();
    for (size_t left = bytes; left > 0;) {
      const size_t n = std::min(left, buf.size());
      SendAll(s, buf.data(), n);
      left -= n;
    }
    Finish(s, start, bytes);
  } else if (mode == "receive") {
    ReceiveMeasured(Connect(std::stoi(arg(1))));
  } else if (mode == "sealed-send") {
    // The sealing runs on its own thread, ahead of the writes: the writing thread does nothing
    // but write, which no real client can undercut.
    const size_t bytes = std::stoull(arg(4));
    SealedStream stream(arg(2));
    std::vector<uint8_t> first = stream.Salt();
    stream.Chunk(Target(std::stoi(arg(3))), first);
    const size_t chunks = (bytes + kChunk - 1) / kChunk;
    constexpr size_t kChunksPerBlock = 64;
    // Four blocks go round between the threads, so they stay in cache; an empty one ends.
    Channel spare, ready;
    for (int i = 0; i < 4; ++i) {
      std::vector<uint8_t> block;
      block.reserve(kChunksPerBlock * (2 + 16 + kChunk + 16));
      spare.Put(std::move(block));
    }
    std::thread sealer([&] {
      const std::vector<uint8_t> payload(kChunk, 0x5a);
      for (size_t done = 0; done < chunks;) {
        std::vector<uint8_t> block = spare.Take();
        block.clear();
        for (size_t i = 0; i < kChunksPerBlock && done < chunks; ++i, ++done)
          stream.Chunk(payload, block);
        ready.Put(std::move(block));
      }
      ready.Put({});
    });
    const int s = Connect(std::stoi(arg(1)));
    const auto start = Clock::now();
    SendAll(s, first.data(), first.size());
    for (std::vector<uint8_t> block = ready.Take(); !block.empty(); block = ready.Take()) {
      SendAll(s, block.data(), block.size());
      spare.Put(std::move(block));
    }
    sealer.join();
    Finish(s, start, chunks * kChunk);
  } else if (mode == "sealed-receive") {
    SealedStream stream(arg(2));
    std::vector<uint8_t> first = stream.Salt();
    stream.Chunk(Target(std::stoi(arg(3))), first);
    const int s = Connect(std::stoi(arg(1)));
    SendAll(s, first.data(), first.size());
    ReceiveMeasured(s);
  } else {
    usage();
  }
  return 0;
}
