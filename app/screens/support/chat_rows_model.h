#pragma once

#include <QAbstractListModel>
#include <QVariantList>

namespace nerovik::support {

// The chat page's rows as a list model that tells only what changed. A list view given a new
// array rebuilds every row and jumps back to the newest message; given this model it keeps its
// rows and the reader's place when a poll, a reply or a typing agent changes the chat.
class ChatRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // Each row is a map with a "key" naming it across updates; the view reads the whole map as
  // the one role "modelData".
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Keeps the rows at both ends whose keys stay, tells which of them changed, and replaces
  // what lies between.
  void update(QVariantList rows);
  const QVariantList& rows() const { return rows_; }

 private:
  QVariantList rows_;
};

}  // namespace nerovik::support
