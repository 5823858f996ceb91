#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <set>

namespace nerovik::lines {

// Home's notices area, ready for QML: the configuration's announcement in a bar the user can
// close, and a strip with the newest notice's title that opens the notices. A closed text stays
// hidden for the rest of the run (not stored); a changed text shows again.
class HomeNoticesArea : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool barShown READ barShown NOTIFY changed)
  Q_PROPERTY(QString announcement READ announcement NOTIFY changed)
  Q_PROPERTY(bool stripShown READ stripShown NOTIFY changed)
  Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY changed)

 public:
  explicit HomeNoticesArea(std::function<void()> openNotices, QObject* parent = nullptr);

  // The configuration's "notice" text; "" while no configuration is loaded.
  void setAnnouncement(const QString& text);
  // The newest notice's fetch (its title when there is one): the strip shows only a loaded
  // notice.
  void setLatestNotice(bool loading, bool failed, std::optional<QString> title);

  bool barShown() const;
  QString announcement() const { return announcement_; }
  bool stripShown() const { return latest_.has_value(); }
  QString noticeTitle() const { return latest_.value_or(QString()); }

  // The bar's close: hides this exact text until the app restarts.
  Q_INVOKABLE void closeBar();
  // The strip's tap.
  Q_INVOKABLE void openNotices();

 signals:
  void changed();

 private:
  std::function<void()> openNotices_;
  QString announcement_;
  std::set<QString> dismissed_;
  std::optional<QString> latest_;  // the newest notice's title
};

}  // namespace nerovik::lines
