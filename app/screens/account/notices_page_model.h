#pragma once
// The notices page for QML: its state, rows and the notice the wide layout shows, over the
// notices page logic. Changes of the list reach the page through `changed`.
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "app/screens/account/notices_page.h"

namespace nerovik::account {

class NoticesPageModel : public QObject {
  Q_OBJECT
  // "loading", "error", "empty" or "data".
  Q_PROPERTY(QString view READ view NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool showingSaved READ showingSaved NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  // The wide layout's detail: id, title, date, tags, content, picture ("" without one).
  Q_PROPERTY(QVariantMap selected READ selected NOTIFY changed)
  // The newest notice is still unread (the dot on Home and the tab).
  Q_PROPERTY(bool unseen READ unseen NOTIFY changed)
  // emptyTitle, emptyMessage, errorTitle, notices.
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  NoticesPageModel(panel::CachedPanelList<panel::Notice>& list, NoticesPage& page,
                   QObject* parent = nullptr);

  QString view() const;
  QVariantList rows() const;
  bool showingSaved() const { return page_.showingSaved(); }
  QString errorMessage() const { return page_.error().value_or(QString()); }
  QVariantMap selected() const;
  bool unseen() const;
  QVariantMap texts() const;

  Q_INVOKABLE void retry();
  // Narrow: marks the newest seen when it is this one; the notice for the dialog.
  Q_INVOKABLE QVariantMap openRow(qint64 id);
  Q_INVOKABLE void selectRow(qint64 id);
  Q_INVOKABLE void tabShown();
  Q_INVOKABLE void setWide(bool wide);
  // Home's first frame: the pop-up check may run.
  Q_INVOKABLE void homeShown() { emit homeAppeared(); }
  // The pop-up of `notice` (the dialog with its "All notices" button).
  void showPopup(const panel::Notice& notice) { emit popup(noticeView(notice)); }

 signals:
  void changed();
  void homeAppeared();
  void popup(const QVariantMap& notice);

 private:
  static QVariantMap noticeView(const panel::Notice& notice);

  panel::CachedPanelList<panel::Notice>& list_;
  NoticesPage& page_;
  bool wide_ = true;
};

}  // namespace nerovik::account
