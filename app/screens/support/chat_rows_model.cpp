/*
 * Serves the chat rows to a view as a flat list and turns each new row list into small change
 * signals. update() matches rows by key from both ends, refreshes those in place, then removes and
 * inserts the run between. It changes rows_ step by step, so the signals always match what data()
 * returns.
 */
#include "app/screens/support/chat_rows_model.h"

namespace nerovik::support {
namespace {

constexpr int kRowRole = Qt::UserRole + 1;

QString keyOf(const QVariant& row) {
  return row.toMap().value(QStringLiteral("key")).toString();
}

}  // namespace

int ChatRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatRowsModel::data(const QModelIndex& index, int role) const {
  if (role != kRowRole || !index.isValid() || index.row() >= rows_.size()) return {};
  return rows_.at(index.row());
}

QHash<int, QByteArray> ChatRowsModel::roleNames() const {
  return {{kRowRole, "modelData"}};
}

void ChatRowsModel::update(QVariantList rows) {
  const qsizetype before = rows_.size();
  const qsizetype after = rows.size();
  qsizetype head = 0;
  while (head < before && head < after && keyOf(rows_[head]) == keyOf(rows[head]))
    ++head;
  qsizetype tail = 0;
  // Stopping at `head` keeps a row from being matched twice: from keys "aa" to "aaa", head is 2
  // and tail 0, so one row is inserted.
  while (tail < before - head && tail < after - head &&
         keyOf(rows_[before - 1 - tail]) == keyOf(rows[after - 1 - tail]))
    ++tail;

  // Rows that stay are updated in place.
  const auto refresh = [&](qsizetype from, qsizetype to, qsizetype shift) {
    for (qsizetype i = from; i < to; ++i) {
      if (rows_[i] == rows[i + shift]) continue;
      rows_[i] = rows[i + shift];
      const QModelIndex changed = index(static_cast<int>(i));
      emit dataChanged(changed, changed, {kRowRole});
    }
  };
  // Must run before the removal, while old indices still hold. From "cba" to "dcba" the shift is
  // 1: old row 0 is compared with new row 1.
  refresh(0, head, 0);
  refresh(before - tail, before, after - before);

  // What lies between goes, and the new rows come in its place.
  if (before - head - tail > 0) {
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(before - tail - 1));
    rows_.remove(head, before - head - tail);
    endRemoveRows();
  }
  if (after - head - tail > 0) {
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(after - tail - 1));
    for (qsizetype i = head; i < after - tail; ++i)
      rows_.insert(i, rows[i]);
    endInsertRows();
  }
}

}  // namespace nerovik::support
