#pragma once
// ReplayProtector: the nonces of accepted client hellos, per user, so that a recorded hello
// sent again is refused. One for the whole process.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarsel::transport::sudoku {

class ReplayProtector {
 public:
  using Clock = std::chrono::system_clock;
  using Nonce = std::array<uint8_t, 16>;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr size_t kPerUserLimit = 4096;
  static constexpr size_t kTotalLimit = 65536;

  static ReplayProtector& Global();

  // False when `nonce` was accepted for `user` and has not expired. A nonce is kept until 60 s
  // after the later of now and the hello's own time: a hello stamped in the future stays
  // refused for as long as the skew check would still pass it.
  bool Allow(const std::string& user, Clock::time_point now, const Nonce& nonce,
             Clock::time_point hello_time);

  size_t Size();

 private:
  void PruneLocked(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, std::map<Nonce, Clock::time_point>> users_;
  size_t total_ = 0;
  Clock::time_point last_prune_{};
};

}  // namespace tarsel::transport::sudoku
