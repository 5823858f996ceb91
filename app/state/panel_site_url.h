#pragma once

#include <QString>
#include <QStringView>

namespace nerovik::state {

// The site the account pages link to when nothing better is known.
inline constexpr const char16_t* kDefaultSiteUrl = u"https://nerovik.com";

// The address the account pages build their web links on: the bootstrap configuration's site
// address, else the guest configuration's "app_url", else the built-in default; the first that
// is not empty, without any trailing "/". Callers pass an empty text for a configuration they
// do not hold.
QString panelSiteUrl(QStringView configuredSiteUrl, QStringView guestAppUrl);

}  // namespace nerovik::state
