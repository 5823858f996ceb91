#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nerovik::core {

// Cuts a child's output into whole lines, so a secret split across two reads is still one
// word when the log masks it. Bytes that are not UTF-8 become replacement characters; empty
// lines are dropped; a run longer than kMaxLineBytes without a line end is cut there.
class OutputLines {
 public:
  static constexpr int kMaxLineBytes = 64 * 1024;

  QStringList feed(const QByteArray& bytes);
  // The unfinished last line, when the stream has ended.
  QStringList finish();

 private:
  QByteArray partial_;
};

}  // namespace nerovik::core
