#include "app/state/panel_site_url.h"

namespace nerovik::state {

QString panelSiteUrl(QStringView configuredSiteUrl, QStringView guestAppUrl) {
  QStringView chosen = !configuredSiteUrl.isEmpty() ? configuredSiteUrl
                       : !guestAppUrl.isEmpty()     ? guestAppUrl
                                                    : QStringView(kDefaultSiteUrl);
  while (chosen.endsWith(u'/'))
    chosen.chop(1);
  return chosen.toString();
}

}  // namespace nerovik::state
