#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/lines/home_notices_area.h"
#include "app/lines/latency.h"
#include "app/lines/lines_page.h"
#include "app/lines/lines_state.h"
#include "app/lines/subscription_error_strip.h"
#include "app/state/home_screen.h"

namespace nerovik::lines {

// What the home page draws, ready for QML: the connect card's texts, the rates and takeover
// chip, the current line and the frequent lines. The page only binds to it.
class HomeScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(int status READ status NOTIFY changed)           // 0 off, 1 connecting, 2 on
  Q_PROPERTY(bool connecting READ connecting NOTIFY changed)  // a switch is under way
  Q_PROPERTY(bool notReady READ notReady NOTIFY changed)
  Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
  Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
  Q_PROPERTY(QString connectTooltip READ connectTooltip NOTIFY changed)
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)
  Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
  Q_PROPERTY(bool ratesShown READ ratesShown NOTIFY changed)
  Q_PROPERTY(QString downRate READ downRate NOTIFY changed)
  Q_PROPERTY(QString upRate READ upRate NOTIFY changed)
  Q_PROPERTY(QString takeoverLabel READ takeoverLabel NOTIFY changed)
  Q_PROPERTY(bool takenOver READ takenOver NOTIFY changed)
  Q_PROPERTY(QVariantMap currentLine READ currentLine NOTIFY changed)
  Q_PROPERTY(QVariantList frequentLines READ frequentLines NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  // The strip of a failed subscription refresh, at the top of the page.
  Q_PROPERTY(QObject* subscriptionError READ subscriptionError CONSTANT)
  // The announcement bar and the newest notice's strip, under the connect card.
  Q_PROPERTY(QObject* notices READ notices CONSTANT)
  // The plan warning banner's model (none until the app hands one over).
  Q_PROPERTY(QObject* planWarnings READ planWarnings NOTIFY changed)
  // The plan summary cards' model (none until the app hands one over).
  Q_PROPERTY(QObject* summaryCards READ summaryCards NOTIFY changed)

 public:
  // What Home reaches besides the line actions.
  struct Actions {
    std::function<void(bool global)> setGlobalMode;
    std::function<void()> openLinesTab;
    std::function<bool()> homeShown;  // a toast for a frequent line only while Home is shown
    std::function<void()> openNotices;
  };

  HomeScreen(LinesHost& host, Actions actions, LatencyPalette palette, QObject* parent = nullptr);

  // Inputs.
  void showLines(LinesState state);
  void setRecentLines(std::vector<std::string> names);
  void setDelay(const std::string& name, std::optional<std::int64_t> delay);
  void setConnection(const state::ConnectState& connect, std::int64_t runTimeMs, std::int64_t up,
                     std::int64_t down);
  void setSettings(bool globalMode, bool tunEnabled, bool systemProxy);
  void setEnglish(bool english);
  void setPalette(LatencyPalette palette);
  void setPlanWarnings(QObject* model);
  void setSummaryCards(QObject* model);

  int status() const;
  bool connecting() const { return connect_.connecting; }
  bool notReady() const { return connect_.notReady; }
  QString statusTitle() const;
  QString statusLine() const;
  QString connectTooltip() const;
  bool globalMode() const { return globalMode_; }
  QString modeText() const;
  bool ratesShown() const;
  QString downRate() const { return rateText(QStringLiteral("↓ "), down_); }
  QString upRate() const { return rateText(QStringLiteral("↑ "), up_); }
  QString takeoverLabel() const;
  bool takenOver() const;
  QVariantMap currentLine() const;
  QVariantList frequentLines() const;
  QVariantMap texts() const;
  SubscriptionErrorStrip* subscriptionError() { return &subscriptionError_; }
  HomeNoticesArea* notices() { return &notices_; }
  QObject* planWarnings() const { return planWarnings_; }
  QObject* summaryCards() const { return summaryCards_; }

  // Whether the compact card ends with the map (from 680 px of window height) or the tile.
  Q_INVOKABLE bool mapShown(double windowHeight) const;
  Q_INVOKABLE void toggleConnection();
  Q_INVOKABLE void setGlobal(bool global);
  Q_INVOKABLE void chooseFrequentLine(const QString& name);
  Q_INVOKABLE void openLines();

 signals:
  void changed();

 private:
  static QString rateText(const QString& arrow, std::int64_t bytesPerSecond);
  QVariantMap lineEntry(const LineItem& line) const;

  LinesHost& host_;
  SubscriptionErrorStrip subscriptionError_;
  HomeNoticesArea notices_;
  QObject* planWarnings_ = nullptr;
  QObject* summaryCards_ = nullptr;
  Actions actions_;
  LatencyPalette palette_;
  LinesState state_;
  std::vector<std::string> recent_;
  std::map<std::string, std::optional<std::int64_t>> delays_;
  state::ConnectState connect_;
  std::int64_t runTimeMs_ = 0;
  std::int64_t up_ = 0;
  std::int64_t down_ = 0;
  bool globalMode_ = false;
  bool tun_ = false;
  bool systemProxy_ = false;
  bool english_ = false;
};

}  // namespace nerovik::lines
