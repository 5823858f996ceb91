#pragma once
// Five taps on the Me page's version line within two seconds switch the performance overlay.
#include <QDateTime>
#include <vector>

namespace nerovik::account {

class VersionTapCounter {
 public:
  // Counts a tap at `now`: taps more than two seconds before it are forgotten; the fifth tap
  // within the window empties the count and answers true (flip the overlay).
  bool tap(const QDateTime& now);

 private:
  std::vector<QDateTime> taps_;
};

}  // namespace nerovik::account
