#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/lines/line_filter.h"
#include "app/lines/lines_header.h"
#include "app/lines/lines_page.h"
#include "app/lines/lines_state.h"
#include "app/lines/lines_table_model.h"

namespace nerovik::lines {

// What the Lines page draws, ready for QML: the header texts, the region chips, the search, the
// table and the action flags. The page only binds to it; every choice goes to the LinesHost.
class LinesScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasLines READ hasLines NOTIFY changed)
  Q_PROPERTY(int lineCount READ lineCount NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString wideSubtitle READ wideSubtitle NOTIFY changed)
  Q_PROPERTY(QString narrowSummary READ narrowSummary NOTIFY changed)
  Q_PROPERTY(QString narrowReset READ narrowReset NOTIFY changed)
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(QString query READ query NOTIFY changed)
  Q_PROPERTY(int rowCount READ rowCount NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(QStringList infoNodes READ infoNodes NOTIFY changed)
  // The account's subscription names no plan: the empty page offers buying one.
  Q_PROPERTY(bool noPlan READ noPlan NOTIFY changed)
  Q_PROPERTY(bool autoSelectShown READ autoSelectShown NOTIFY changed)
  Q_PROPERTY(bool autoSelect READ autoSelect NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(QObject* table READ table CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

 public:
  LinesScreen(LinesHost& host, LatencyPalette palette, QObject* parent = nullptr);

  // Inputs: a new lines state, a line's delay, the interface language and the theme's colours.
  void show(LinesState state);
  void setDelay(const std::string& name, std::optional<std::int64_t> delay,
                std::optional<QDateTime> restoredAt = std::nullopt);
  void setEnglish(bool english);
  void setPalette(LatencyPalette palette);
  // The traffic reset the header names; none when the subscription gives none.
  void setTrafficReset(std::optional<TrafficReset> reset);
  void setNoPlan(bool noPlan);

  bool hasLines() const { return state_.ready && !state_.lines.empty(); }
  int lineCount() const { return static_cast<int>(state_.lines.size()); }
  QString title() const { return header().title; }
  QString wideSubtitle() const { return header().wideSubtitle; }
  QString narrowSummary() const { return header().narrowSummary; }
  QString narrowReset() const { return header().narrowReset; }
  QVariantList chips() const;
  QString query() const { return query_; }
  int rowCount() const { return table_.rowCount(); }
  QString emptyText() const;
  QStringList infoNodes() const;
  bool noPlan() const { return noPlan_; }
  bool autoSelectShown() const { return state_.autoPickName.has_value(); }
  bool autoSelect() const { return state_.isAutoSelect(); }
  bool testing() const { return page_.testing(); }
  bool refreshing() const { return page_.refreshing(); }
  QObject* table() { return &table_; }
  // The page's fixed texts in the interface language.
  QVariantMap texts() const;
  const std::string& selectedRegion() const { return region_; }

  Q_INVOKABLE void setQuery(const QString& query);
  Q_INVOKABLE void selectRegion(const QString& code);
  Q_INVOKABLE void setWide(bool wide);
  Q_INVOKABLE void choose(const QString& name);
  Q_INVOKABLE void testLatency();
  Q_INVOKABLE void refreshSubscription();
  Q_INVOKABLE void toggleAutoSelect();

 signals:
  void changed();

 private:
  LinesHeaderTexts header() const;
  void refilter();

  LinesHost& host_;
  LinesPage page_;
  LinesTableModel table_;
  LinesState state_;
  std::string region_ = kAllRegions;
  QString query_;
  bool english_ = false;
  bool wide_ = true;
  LatencyPalette palette_;
  std::optional<TrafficReset> reset_;
  bool noPlan_ = false;
};

}  // namespace nerovik::lines
