/*
 * Bytes are joined across calls and decoded only once a line is cut, so a UTF-8 character split
 * between two reads is still decoded whole.
 */
#include "app/core/output_lines.h"

namespace nerovik::core {
namespace {

void addLine(QStringList& lines, QByteArray bytes) {
  if (bytes.endsWith('\r')) bytes.chop(1);
  if (!bytes.isEmpty()) lines.append(QString::fromUtf8(bytes));
}

}  // namespace

QStringList OutputLines::feed(const QByteArray& bytes) {
  QStringList lines;
  partial_.append(bytes);
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = partial_.indexOf('\n', start);
    if (end < 0) break;
    addLine(lines, partial_.mid(start, end - start));
    start = end + 1;
  }
  partial_.remove(0, start);
  // Strictly greater: a remainder of exactly 65536 bytes stays buffered, and one more byte makes
  // the cut.
  while (partial_.size() > kMaxLineBytes) {
    addLine(lines, partial_.left(kMaxLineBytes));
    partial_.remove(0, kMaxLineBytes);
  }
  return lines;
}

QStringList OutputLines::finish() {
  QStringList lines;
  addLine(lines, std::exchange(partial_, {}));
  return lines;
}

}  // namespace nerovik::core
