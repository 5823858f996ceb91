/*
 * Works out which addresses the signed subscription route offers and which downloads get the
 * panel's headers. The route in force is derived from the configuration the service holds, with
 * the build settings supplying paths; the signer, the activity test and the candidate list start
 * from that same result. No result is kept between calls, so a configuration that changes in
 * between shows in the next one.
 */
#include "app/panel/signed_route.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "app/panel/base_url.h"
#include "app/panel/build_settings.h"
#include "app/panel/remote_config_service.h"
#include "app/shell/app_errors.h"
#include "app/shell/redactor.h"

namespace nerovik::panel {
namespace {

// Keeps the first occurrence, so the order of the calls is the order of preference. Duplicates are
// compared after normalisation, and a text that normalises to nothing is dropped.
void appendRouteBase(QStringList& bases, const QString& text) {
  const QString base = normaliseRouteBase(text);
  if (!base.isEmpty() && !bases.contains(base)) bases.append(base);
}

// Uniform in [0, bound) from the secure generator, without modulo bias.
std::uint32_t secureBelow(std::uint32_t bound) {
  // The largest multiple of bound within UINT32_MAX; draws at or above it are repeated so that
  // each remainder is equally likely. For bound 10 the limit is 4294967290, and 4294967290 to
  // 4294967295 are drawn again. bound must not be 0.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      throw std::runtime_error("secure random unavailable");
    if (value < limit) return value % bound;
  }
}

}  // namespace

RouteConfig currentRouteConfig(const RemoteConfigService& service) {
  const RouteConfig route = service.held() ? service.held()->officialSubscribe : RouteConfig{};
  // Disabled with paths listed means switched off. Disabled without paths goes on to the built-in
  // ones and comes out enabled if the build has any.
  if (!route.enabled && !route.paths.isEmpty()) return RouteConfig{};
  RouteConfig effective = route;
  effective.paths = route.paths.isEmpty() ? buildSettings().defaultRoutePaths : route.paths;
  effective.enabled = !effective.paths.isEmpty();
  return effective;
}

RequestSigner signerForRoute(const RemoteConfigService& service) {
  return RequestSigner::forClientId(currentRouteConfig(service).clientId);
}

bool isSignedRouteActive(const RemoteConfigService& service) {
  const RouteConfig route = currentRouteConfig(service);
  return route.enabled && !route.paths.isEmpty() && signerForRoute(service).hasCredentials();
}

std::vector<RouteCandidate> routeBases(const RemoteConfigService& service) {
  const RouteConfig route = currentRouteConfig(service);
  QStringList bases;
  for (const QString& base : route.bases)
    appendRouteBase(bases, base);
  // The fallbacks count only when the route yields no usable base, so a list of blank entries
  // falls back too. Selected bases go in first and are therefore tried first in the unshuffled
  // order.
  if (bases.isEmpty()) {
    if (const auto& config = service.held()) {
      appendRouteBase(bases, config->selectedSubBase());
      for (const QString& base : config->subBase)
        appendRouteBase(bases, base);
      appendRouteBase(bases, config->selectedApiBase());
      for (const QString& base : config->apiBase)
        appendRouteBase(bases, base);
    }
    for (const QString& base : service.apiBaseList())
      appendRouteBase(bases, base);
  }
  std::vector<RouteCandidate> candidates;
  for (const QString& base : bases) {
    // The base is the outer loop: bases A, B with paths p, q give Ap, Aq, Bp, Bq. The search drops
    // the repeats that a path listed twice would cause.
    for (const QString& path : route.paths) {
      RouteCandidate candidate{base, path};
      if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
        candidates.push_back(candidate);
    }
  }
  if (route.strategy == RouteStrategy::random) {
    // Fisher-Yates from the back: position i - 1 swaps with one of the first i entries, itself
    // included, so each order is equally likely. Stopping at 2 leaves an empty list alone and
    // keeps the bound above 0.
    for (std::size_t i = candidates.size(); i >= 2; --i)
      std::swap(candidates[i - 1], candidates[secureBelow(static_cast<std::uint32_t>(i))]);
  }
  QStringList words;
  for (const RouteCandidate& candidate : candidates)
    words << candidate.base << candidate.path << hostOf(candidate.base);
  // Registered before the list is returned, so the redactor knows the words before a caller can
  // log a candidate.
  shell::Redactor::addSensitiveWords(words);
  return candidates;
}

QUrl buildSubscribeUri(const RouteCandidate& candidate, const QString& token) {
  // Plain joining: the slash between base and path has to come from one of them. Strict mode
  // rejects a malformed address where the default would try to repair it.
  QUrl url(candidate.base + candidate.path, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw shell::FormatError("invalid subscription address");
  // Encoded first, so that a character of the token cannot act as query syntax: "a&b" is sent as
  // "a%26b".
  url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token)));
  return url;
}

bool isAllowedHost(const RemoteConfigService& service, const QString& host) {
  const QString wanted = host.toLower();
  // Without this an empty host would match a base whose hostOf() is empty.
  if (wanted.isEmpty()) return false;
  if (service.knownHosts().count(wanted)) return true;
  QStringList bases = service.apiBaseList();
  if (const auto& config = service.held()) {
    bases << config->selectedSubBase() << config->officialSubscribe.bases;
  }
  for (const QString& base : bases) {
    if (hostOf(base) == wanted) return true;
  }
  return false;
}

std::map<QString, QString> panelRequestHeaders(const RemoteConfigService& service, const QUrl& url,
                                               const QString& defaultUserAgent) {
  std::map<QString, QString> headers;
  if (!isAllowedHost(service, url.host())) return headers;
  const QString xClient = buildSettings().xClient;
  // Over http an allowed host still gets the user agent, but "X-Client" never travels unencrypted.
  if (url.scheme().toLower() == QLatin1String("https") && !xClient.isEmpty())
    headers[QStringLiteral("X-Client")] = xClient;
  headers[QStringLiteral("User-Agent")] = defaultUserAgent;
  return headers;
}

}  // namespace nerovik::panel
