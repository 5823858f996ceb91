/*
 * Runs the page's three actions as coroutines that may outlast the page. Each holds a share of one
 * Flags object instead of the page: the destructor only marks it dead, and an action checks that
 * mark after a wait before it shows anything or redraws. The flags also keep a second run of an
 * action from starting while one is going. A quick second tap on the line being chosen is
 * remembered instead, and the running choice acts on it at its end.
 */
#include "app/lines/lines_page.h"

#include "app/shell/ui_language.h"

namespace nerovik::lines {
namespace {

using Flags = LinesPage::Flags;

// Clears the flags a line choice set, however it ends.
struct ChoosingGuard {
  std::shared_ptr<Flags> flags;
  ~ChoosingGuard() {
    flags->choosing = false;
    flags->repeatSeen = false;
  }
};

QCoro::Task<void> choose(std::shared_ptr<Flags> flags, LineItem line) {
  const runtime::Millis now = runtime::appClock().monotonic();
  // The limit is strict: 499 ms after the last tap on the same line is a repeat, 500 ms is not.
  // The tap is recorded before the `choosing` check, so one that arrives during a choice counts
  // for the next comparison too.
  const bool repeat = flags->lastTapped == line.name && flags->lastTapAt &&
                      now - *flags->lastTapAt < LinesPage::kRepeatWithin;
  flags->lastTapped = line.name;
  flags->lastTapAt = now;
  if (flags->choosing) {
    if (repeat) flags->repeatSeen = true;
    co_return;
  }
  flags->choosing = true;
  ChoosingGuard guard{flags};
  LinesHost* host = flags->host;

  const LinesState state = host->linesState();
  const bool wasAuto = state.isAutoSelect();
  if (wasAuto) {
    auto off = host->setAutoSelect(false);
    co_await std::move(off);
  }
  if (!flags->alive) co_return;
  // `state` was read before automatic selection went off, and going off may have made another line
  // current. The tapped line is therefore selected in any case after it.
  if (state.currentLine != line.name || wasAuto) {
    auto select = host->selectLine(line.name);
    co_await std::move(select);
    if (!flags->alive) co_return;
    if (!repeat && !flags->repeatSeen)
      host->showToast(shell::pickText(QStringLiteral("已切换到 "), QStringLiteral("Switched to ")) +
                          QString::fromStdString(line.name),
                      QStringLiteral("flight_takeoff"));
  }
  if (!repeat && !flags->repeatSeen) co_return;

  // A double choice: connect (unless on or on the way) and show Home.
  if (host->connectionStatus() != records::ConnStatus::on && !host->connecting())
    toggleAndShowRefusal(*host);  // not awaited: Home shows the connection's progress
  host->openHomeTab();
}

QCoro::Task<void> testOnce(std::shared_ptr<Flags> flags) {
  if (flags->testing) co_return;
  flags->testing = true;
  flags->changed();
  // Runs when the coroutine ends, by return or by exception, so a failed test does not leave the
  // button busy.
  struct Clear {
    std::shared_ptr<Flags> flags;
    ~Clear() {
      if (!flags->alive) return;
      flags->testing = false;
      flags->changed();
    }
  } clear{flags};
  auto test = flags->host->testGroupDelays();
  co_await std::move(test);
}

QCoro::Task<void> refreshOnce(std::shared_ptr<Flags> flags) {
  if (flags->refreshing) co_return;
  flags->refreshing = true;
  flags->changed();
  LinesHost* host = flags->host;
  std::optional<QString> error;
  try {
    auto refresh = host->refreshSubscription();
    error = co_await std::move(refresh);
  } catch (...) {
    if (flags->alive) {
      flags->refreshing = false;
      flags->changed();
    }
    throw;
  }
  if (!flags->alive) co_return;  // the flag dies with the page
  if (!error) {
    host->showToast(
        shell::pickText(QStringLiteral("订阅已更新"), QStringLiteral("Subscription updated")), {});
  } else {
    // The message may stay up longer than the page. The weak pointer keeps it from holding the
    // flags, and a retry pressed after the page has gone does nothing.
    std::weak_ptr<Flags> weak = flags;
    host->showErrorWithAction(*error, [weak] {
      if (auto alive = weak.lock(); alive && alive->alive) refreshOnce(alive);
    });
  }
  flags->refreshing = false;
  flags->changed();
}

}  // namespace

QCoro::Task<void> toggleAndShowRefusal(LinesHost& host) {
  auto toggle = host.toggleConnection();
  const std::optional<QString> refusal = co_await std::move(toggle);
  if (refusal) host.showErrorWithAction(*refusal, {});
}

LinesPage::LinesPage(LinesHost& host) : flags_(std::make_shared<Flags>()) {
  flags_->host = &host;
}

LinesPage::~LinesPage() {
  flags_->alive = false;
}

QCoro::Task<void> LinesPage::chooseLine(LineItem line) {
  return choose(flags_, std::move(line));
}

QCoro::Task<void> LinesPage::testLatency() {
  return testOnce(flags_);
}

QCoro::Task<void> LinesPage::refreshSubscription() {
  return refreshOnce(flags_);
}

}  // namespace nerovik::lines
