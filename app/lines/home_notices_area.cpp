#include "app/lines/home_notices_area.h"

namespace nerovik::lines {

HomeNoticesArea::HomeNoticesArea(std::function<void()> openNotices, QObject* parent)
    : QObject(parent), openNotices_(std::move(openNotices)) {}

void HomeNoticesArea::setAnnouncement(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == announcement_) return;
  announcement_ = trimmed;
  emit changed();
}

void HomeNoticesArea::setLatestNotice(bool loading, bool failed, std::optional<QString> title) {
  // A title left from before a reload or a failure is not shown: the strip waits for the answer.
  if (loading || failed) title.reset();
  if (title == latest_) return;
  latest_ = std::move(title);
  emit changed();
}

bool HomeNoticesArea::barShown() const {
  return !announcement_.isEmpty() && !dismissed_.contains(announcement_);
}

void HomeNoticesArea::closeBar() {
  if (!barShown()) return;
  dismissed_.insert(announcement_);
  emit changed();
}

void HomeNoticesArea::openNotices() {
  if (openNotices_) openNotices_();
}

}  // namespace nerovik::lines
