#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/lines/lines_state.h"
#include "app/records/enums.h"
#include "app/runtime/clock.h"

namespace nerovik::lines {

// What the line actions of the Lines page and Home reach outside them. The app's controllers
// implement it; it must outlive every action started on a page.
class LinesHost {
 public:
  virtual ~LinesHost() = default;
  virtual LinesState linesState() const = 0;
  virtual QCoro::Task<void> setAutoSelect(bool on) = 0;
  // Writes the choice into the profile; the core hears of it debounced.
  virtual QCoro::Task<void> selectLine(std::string name) = 0;
  virtual void showToast(const QString& text, const QString& icon) = 0;
  virtual records::ConnStatus connectionStatus() const = 0;
  virtual bool connecting() const = 0;
  // Starts or stops the connection; completes with the reason when it was refused.
  virtual QCoro::Task<std::optional<QString>> toggleConnection() = 0;
  // An error with a button: "重试" / "Retry" when `retry` is set.
  virtual void showErrorWithAction(const QString& text, std::function<void()> retry) = 0;
  virtual void openHomeTab() = 0;
  // The app's one group delay test (shared by every caller while it runs).
  virtual QCoro::Task<void> testGroupDelays() = 0;
  // Refreshes the account and the subscription: none on success, else the error text.
  virtual QCoro::Task<std::optional<QString>> refreshSubscription() = 0;
};

// Starts or stops the connection and shows the reason when it was refused.
QCoro::Task<void> toggleAndShowRefusal(LinesHost& host);

// The Lines page's actions and the flags its buttons show. A tap selects a line; two taps on
// one line within 500 ms also connect and open Home. Actions still running when the page goes
// away finish without touching it.
class LinesPage {
 public:
  static constexpr runtime::Millis kRepeatWithin{500};

  explicit LinesPage(LinesHost& host);
  ~LinesPage();
  LinesPage(const LinesPage&) = delete;
  LinesPage& operator=(const LinesPage&) = delete;

  QCoro::Task<void> chooseLine(LineItem line);
  QCoro::Task<void> testLatency();
  QCoro::Task<void> refreshSubscription();

  bool testing() const { return flags_->testing; }
  bool refreshing() const { return flags_->refreshing; }
  bool choosing() const { return flags_->choosing; }
  // Called whenever a flag the page draws changes.
  void setOnChanged(std::function<void()> onChanged) { flags_->onChanged = std::move(onChanged); }

  struct Flags {
    LinesHost* host = nullptr;
    bool alive = true;
    bool testing = false;
    bool refreshing = false;
    bool choosing = false;
    bool repeatSeen = false;  // a second tap on the line came while it was being chosen
    std::optional<std::string> lastTapped;
    std::optional<runtime::Millis> lastTapAt;  // monotonic
    std::function<void()> onChanged;
    void changed() const {
      if (alive && onChanged) onChanged();
    }
  };

 private:
  std::shared_ptr<Flags> flags_;
};

}  // namespace nerovik::lines
