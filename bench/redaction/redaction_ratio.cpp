// Masks log lines against 5,000 known server addresses two ways and prints the ratio: the
// one-pass automaton the app uses, and one search and replace per word, longest first.
// Both must give the same text. Arguments are ignored (tools/bench passes benchmark flags).
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/shell/word_masker.h"

namespace {

using Clock = std::chrono::steady_clock;

QString maskWordByWord(QString text, const QStringList& longestFirst) {
  for (const QString& word : longestFirst) {
    if (text.contains(word)) text.replace(word, QStringLiteral("***"));
  }
  return text;
}

// Keeps the fastest round, which is the one least disturbed by other work. Dividing by repeats
// times lines makes runs with different repeat counts comparable.
template <class Mask>
double bestMicrosPerLine(const QStringList& lines, int rounds, int repeats, Mask mask) {
  double best = 1e300;
  std::size_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
      for (const QString& line : lines)
        sink += static_cast<std::size_t>(mask(line).size());
    }
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    best = std::min(best, took.count() / (repeats * lines.size()));
  }
  // Uses the sum of the sizes, so the compiler cannot drop the mask calls as unused work.
  if (sink == 42) std::puts("");
  return best;
}

}  // namespace

int main() {
  QStringList words;
  for (int i = 0; i < 2500; ++i) {
    words << QString("node-%1.edge%2.example.net").arg(i).arg(i % 37);
    words << QString("10.%1.%2.%3").arg(i / 250).arg(i % 250).arg(7 + i % 200);
  }
  QStringList longestFirst = words;
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  const QStringList lines{
      "[Nerovik] setupConfig: profile 1700000000000 applied, mixed-port 7890, 42 proxies, "
      "dns https://node-17.edge17.example.net/dns-query",
      "[Nerovik] delay test sg-03 via 10.4.13.20:443 took 182 ms (group Proxy, url "
      "https://www.gstatic.com/generate_204)",
      "[Nerovik] core message error: dial tcp 10.9.9.9:8388: connect: connection refused",
      "[Nerovik] update task error: profile 1700000000001 unchanged, next check in 3600 s",
  };
  // Built once outside the timing, so the ratio compares masking alone.
  const nerovik::shell::WordMasker masker(words);
  for (const QString& line : lines) {
    if (masker.mask(line) != maskWordByWord(line, longestFirst)) {
      std::fprintf(stderr, "results differ on: %s\n", line.toUtf8().constData());
      return 1;
    }
  }
  const double onePass =
      bestMicrosPerLine(lines, 5, 2000, [&masker](const QString& l) { return masker.mask(l); });
  // Word by word gets 20 repeats against 2000, as each line is searched for all 5,000 words.
  const double perWord = bestMicrosPerLine(
      lines, 5, 20, [&longestFirst](const QString& l) { return maskWordByWord(l, longestFirst); });
  std::printf(
      "word masking, %lld words, %lld lines: one pass %.3f us/line, per word %.3f us/line\n",
      static_cast<long long>(words.size()), static_cast<long long>(lines.size()), onePass, perWord);
  // The goal is only printed; a lower ratio does not change the exit status.
  std::printf("ratio (per word / one pass): %.1f (goal >= 20)\n", perWord / onePass);
  return 0;
}
