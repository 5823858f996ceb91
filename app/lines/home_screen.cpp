/*
 * Keeps the latest state handed in by the setters and works out the page's texts, flags and maps
 * from it on each read. One changed() signal covers them: a setter stores its input and emits, and
 * QML reads the getters again. Taps go out to the host or the Actions callbacks; the tap handlers
 * change no field here, so the page moves only when a later setter call brings the result.
 */
#include "app/lines/home_screen.h"

#include "app/lines/format_bytes.h"
#include "app/lines/home_cards.h"
#include "app/lines/region_names.h"
#include "app/lines/screen_action.h"

namespace nerovik::lines {
namespace {

QString pick(bool english, const char* chinese, const char* inEnglish) {
  return english ? QString::fromUtf8(inEnglish) : QString::fromUtf8(chinese);
}

}  // namespace

// notices_ copies openNotices before actions is moved into actions_. Members initialise in
// declaration order, so notices_ must stay declared above actions_, or it would copy from a
// moved-from object. host is kept by reference and must outlive this object.
HomeScreen::HomeScreen(LinesHost& host, Actions actions, LatencyPalette palette, QObject* parent)
    : QObject(parent),
      host_(host),
      subscriptionError_(host),
      notices_(actions.openNotices),
      actions_(std::move(actions)),
      palette_(std::move(palette)) {}

void HomeScreen::showLines(LinesState state) {
  state_ = std::move(state);
  emit changed();
}

void HomeScreen::setRecentLines(std::vector<std::string> names) {
  recent_ = std::move(names);
  emit changed();
}

void HomeScreen::setDelay(const std::string& name, std::optional<std::int64_t> delay) {
  // operator[] adds an empty entry for a new name, so a first report of no delay compares equal
  // and emits nothing.
  auto& held = delays_[name];
  if (held == delay) return;
  held = delay;
  emit changed();
}

void HomeScreen::setConnection(const state::ConnectState& connect, std::int64_t runTimeMs,
                               std::int64_t up, std::int64_t down) {
  connect_ = connect;
  runTimeMs_ = runTimeMs;
  up_ = up;
  down_ = down;
  emit changed();
}

void HomeScreen::setSettings(bool globalMode, bool tunEnabled, bool systemProxy) {
  globalMode_ = globalMode;
  tun_ = tunEnabled;
  systemProxy_ = systemProxy;
  emit changed();
}

void HomeScreen::setEnglish(bool english) {
  english_ = english;
  // The strip is a CONSTANT object with properties of its own, which changed() does not refresh,
  // so it is told separately.
  subscriptionError_.languageChanged();
  emit changed();
}

void HomeScreen::setPalette(LatencyPalette palette) {
  palette_ = std::move(palette);
  emit changed();
}

void HomeScreen::setPlanWarnings(QObject* model) {
  // Stored without taking ownership: the model must stay alive until another one or nullptr
  // replaces it.
  planWarnings_ = model;
  emit changed();
}

void HomeScreen::setSummaryCards(QObject* model) {
  summaryCards_ = model;
  emit changed();
}

int HomeScreen::status() const {
  switch (connect_.status) {
    case records::ConnStatus::on:
      return 2;
    case records::ConnStatus::ing:
      return 1;
    case records::ConnStatus::off:
      break;
  }
  return 0;
}

QString HomeScreen::statusTitle() const {
  // The lines:: prefix is needed, as the bare name would find this member, which takes no
  // arguments.
  return lines::statusTitle(connect_, english_);
}

QString HomeScreen::statusLine() const {
  return connectionStatusText(connect_, runTimeMs_, english_);
}

QString HomeScreen::connectTooltip() const {
  return lines::connectTooltip(connect_, english_);
}

QString HomeScreen::modeText() const {
  return modeDescription(globalMode_, english_);
}

bool HomeScreen::ratesShown() const {
  return connect_.status == records::ConnStatus::on && !connect_.notReady;
}

QString HomeScreen::rateText(const QString& arrow, std::int64_t bytesPerSecond) {
  const ByteAmount amount = formatBytes(bytesPerSecond);
  return arrow + amount.number + ' ' + amount.unit + QStringLiteral("/s");
}

QString HomeScreen::takeoverLabel() const {
  return takeoverChip(tun_, systemProxy_, english_).label;
}

bool HomeScreen::takenOver() const {
  return takeoverChip(tun_, systemProxy_, english_).takenOver;
}

QVariantMap HomeScreen::lineEntry(const LineItem& line) const {
  // An absent name and a stored empty delay both read as untested. Text and colour use the same
  // delay: 350 gives "350", "ms" and the danger colour.
  const auto found = delays_.find(line.name);
  const OptionalDelay delay = found == delays_.end() ? std::nullopt : found->second;
  const LatencyText latency = latencyText(delay, english_);
  return {{"name", QString::fromStdString(line.name)},
          {"region", QString::fromStdString(line.region)},
          {"regionName", regionDisplayName(line.region, english_)},
          {"subtitle", lineSubtitle(line, english_)},
          {"latency", latency.text},
          {"latencyUnit", latency.unit},
          {"latencyColour", latencyColor(delay, palette_)}};
}

QVariantMap HomeScreen::currentLine() const {
  const LineItem* line = state_.currentLineRecord();
  // This map has no region or latency keys, so readers must check "present" before using them.
  if (line == nullptr) {
    return {{"present", false},
            {"name", state_.ready ? pick(english_, "还没有线路", "No lines yet")
                                  : pick(english_, "尚未获取线路", "Lines not loaded yet")},
            {"subtitle", pick(english_, "点这里刷新订阅或挑一条线路",
                              "Tap to refresh the subscription or pick a line")}};
  }
  QVariantMap entry = lineEntry(*line);
  entry["present"] = true;
  entry["subtitle"] = lineSubtitle(*line, english_) + QStringLiteral(" · ") +
                      pick(english_, "当前线路", "Current line");
  return entry;
}

QVariantList HomeScreen::frequentLines() const {
  QVariantList shown;
  if (state_.lines.empty()) return shown;
  for (const LineItem& line : lines::frequentLines(state_, recent_))
    shown.append(lineEntry(line));
  return shown;
}

QVariantMap HomeScreen::texts() const {
  return {{"proxyMode", pick(english_, "代理模式", "Proxy mode")},
          {"rule", pick(english_, "规则", "Rule")},
          {"global", pick(english_, "全局", "Global")},
          {"frequent", pick(english_, "常用线路", "Frequent lines")},
          {"allLines", pick(english_, "全部线路", "All lines")}};
}

bool HomeScreen::mapShown(double windowHeight) const {
  return compactCardEnd(windowHeight) == CompactCardEnd::lineMapPanel;
}

void HomeScreen::toggleConnection() {
  // Taps are dropped while connect_ reports a switch under way or not ready, so a repeated tap
  // then starts no second toggle.
  if (connect_.notReady || connect_.connecting) return;
  runScreenAction(toggleAndShowRefusal(host_), QStringLiteral("toggleConnection"));
}

void HomeScreen::setGlobal(bool global) {
  // Calling an empty std::function throws, hence the check. globalMode_ keeps its value until
  // setSettings reports the new mode.
  if (actions_.setGlobalMode) actions_.setGlobalMode(global);
}

void HomeScreen::chooseFrequentLine(const QString& name) {
  const LineItem* line = state_.lineByName(name.toStdString());
  // The name is looked up in the present state, so a tap on a line that has since gone is ignored.
  if (line == nullptr) return;
  runScreenAction(lines::chooseFrequentLine(host_, state_, *line, actions_.homeShown),
                  QStringLiteral("chooseFrequentLine"));
}

void HomeScreen::openLines() {
  if (actions_.openLinesTab) actions_.openLinesTab();
}

}  // namespace nerovik::lines
