/*
 * Builds and finds the profile record of the official subscription, and moves the account's token
 * out of and back into its address. Lookup goes by label, then by address, since the record may
 * hold either kOfficialUrl or the panel's own address. The two token functions edit just the query
 * and keep its other parameters.
 */
#include "app/profiles/official_profile.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "app/runtime/clock.h"

namespace nerovik::profiles {
namespace {

constexpr const char* kPanelSubscribePath = "/api/v1/client/subscribe";
const QString kTokenKey = QStringLiteral("token");

}  // namespace

bool isOfficialProfile(const records::Profile& profile) {
  return profile.url == kOfficialUrl;
}

records::Profile newOfficialProfile(const std::string& url, records::Duration autoUpdateDuration) {
  records::Profile profile;
  profile.id = std::to_string(runtime::appClock().now().toMSecsSinceEpoch());
  profile.label = kOfficialLabel;
  profile.url = url;
  profile.autoUpdateDuration = autoUpdateDuration;
  profile.autoUpdate = true;
  return profile;
}

// The label pass covers the whole list before an address is looked at, so a labelled profile at
// the end wins over an official address at the start.
std::optional<records::Profile> findOfficialProfile(const std::vector<records::Profile>& profiles) {
  auto labelled = std::find_if(profiles.begin(), profiles.end(),
                               [](const records::Profile& p) { return p.label == kOfficialLabel; });
  if (labelled != profiles.end()) return *labelled;
  auto addressed = std::find_if(profiles.begin(), profiles.end(), [](const records::Profile& p) {
    return p.url == kOfficialUrl || p.url.find(kPanelSubscribePath) != std::string::npos;
  });
  if (addressed != profiles.end()) return *addressed;
  return std::nullopt;
}

std::string withoutSubscriptionToken(const std::string& url) {
  QUrl parsed(QString::fromStdString(url));
  QUrlQuery query(parsed);
  // An address without a token goes back as given, because a round trip through QUrl could change
  // its encoding.
  if (!parsed.isValid() || !query.hasQueryItem(kTokenKey)) return url;
  query.removeAllQueryItems(kTokenKey);
  if (query.isEmpty()) {
    // A null query also drops the "?"; an empty one that is not null would leave it at the end.
    parsed.setQuery(QString());
  } else {
    parsed.setQuery(query.query(QUrl::FullyEncoded));
  }
  return parsed.toString(QUrl::FullyEncoded).toStdString();
}

std::string withSubscriptionToken(const std::string& url, const QString& token) {
  if (token.isEmpty()) return url;
  QUrl parsed(QString::fromStdString(url));
  QUrlQuery query(parsed);
  // Old tokens go first, so exactly one is left, at the end: "?token=a&x=1" with token "b" becomes
  // "?x=1&token=b".
  query.removeAllQueryItems(kTokenKey);
  // A token is opaque: characters such as "+" or "&" must arrive as they are.
  query.addQueryItem(kTokenKey, QString::fromUtf8(QUrl::toPercentEncoding(token)));
  parsed.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return parsed.toString(QUrl::FullyEncoded).toStdString();
}

bool isPanelSubscriptionUrl(const std::string& url) {
  return QUrl(QString::fromStdString(url)).path().endsWith(QLatin1String(kPanelSubscribePath));
}

}  // namespace nerovik::profiles
