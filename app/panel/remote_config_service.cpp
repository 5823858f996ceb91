#include "app/panel/remote_config_service.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include "app/panel/app_proxy.h"
#include "app/panel/base_url.h"
#include "app/panel/build_settings.h"
#include "app/panel/http_exchange.h"
#include "app/panel/signed_config.h"
#include "app/runtime/event.h"
#include "app/runtime/with_timeout.h"
#include "app/shell/app_log.h"
#include "app/shell/subscription_cipher.h"
#include "app/storage/preferences_store.h"

namespace nerovik::panel {
namespace {

using shell::AppLog;

RemoteConfigService* sharedService = nullptr;

runtime::Millis monotonicNow() {
  return runtime::appClock().monotonic();
}

// g++ 12 moves from a member named in co_return; callers get a copy made here instead.
template <class T>
T copyOf(const T& value) {
  return value;
}

void appendUnique(QStringList& list, const QString& entry) {
  if (!entry.isEmpty() && !list.contains(entry)) list.append(entry);
}

// The first probe to answer true wins; when all have answered otherwise, nobody does.
struct ProbeRace {
  runtime::Event decided;
  std::optional<int> winner;
  int pending = 0;
};

QCoro::Task<bool> probe(QNetworkAccessManager* network, QString base, bool apiProbe) {
  HttpRequest request;
  request.method = apiProbe ? "GET" : "HEAD";
  request.url = QUrl(apiProbe ? base + QStringLiteral("/api/v1/guest/comm/config") : base);
  request.connectTimeout = RemoteConfigService::kTimeout;
  request.receiveTimeout = RemoteConfigService::kTimeout;
  try {
    auto task = sendHttp(*network, std::move(request));
    const HttpResponse response = co_await std::move(task);
    co_return response.status < 500;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<> runProbe(QNetworkAccessManager* network, QString base, bool apiProbe, int index,
                       std::shared_ptr<ProbeRace> race) {
  auto task = runtime::withTimeout(probe(network, std::move(base), apiProbe),
                                   RemoteConfigService::kProbeLimit, false);
  const runtime::Timed<bool> answer = co_await std::move(task);
  --race->pending;
  if (answer.value && !race->winner) {
    race->winner = index;
    race->decided.set();
  }
  if (race->pending == 0) race->decided.set();
}

QString selectionWithin(const nlohmann::ordered_json& document, const char* key,
                        const QStringList& allowed) {
  auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return {};
  const QString selection = QString::fromStdString(found->get<std::string>());
  // The selections are not signed: only a base of the signed lists is taken.
  return allowed.contains(selection) ? selection : QString();
}

}  // namespace

RemoteConfigService::RemoteConfigService(storage::PreferencesStore& preferences)
    : preferences_(preferences), network_(std::make_unique<QNetworkAccessManager>()) {
  std::weak_ptr<bool> alive = alive_;
  AppRouting::instance().setPanelHostTest(
      [this, alive](const QString& host) { return !alive.expired() && isPanelApiHost(host); });
}

RemoteConfigService::~RemoteConfigService() {
  alive_.reset();
  AppRouting::instance().setPanelHostTest({});
  if (sharedService == this) sharedService = nullptr;
}

RemoteConfigService* RemoteConfigService::shared() {
  return sharedService;
}
void RemoteConfigService::setShared(RemoteConfigService* service) {
  sharedService = service;
}

void RemoteConfigService::onUpdate(std::function<void(const RemoteConfig&)> listener) {
  listeners_.push_back(std::move(listener));
}

QStringList RemoteConfigService::apiBaseList() const {
  QStringList bases;
  if (current_) {
    appendUnique(bases, current_->selectedApiBase());
    for (const QString& base : current_->apiBase)
      appendUnique(bases, base);
  }
  for (const QString& base : buildSettings().fallbackApiBases)
    appendUnique(bases, normaliseBase(base));
  return bases;
}

bool RemoteConfigService::isPanelApiHost(const QString& host) const {
  if (host.isEmpty()) return false;
  const QString wanted = host.toLower();
  for (const QString& base : apiBaseList()) {
    if (hostOf(base) == wanted) return true;
  }
  return false;
}

QCoro::Task<QString> RemoteConfigService::currentApiBase() {
  auto task = current();
  co_await std::move(task);
  const QStringList bases = apiBaseList();
  if (rotatedBase_ && bases.contains(*rotatedBase_)) co_return copyOf(*rotatedBase_);
  co_return bases.isEmpty() ? QString() : bases.first();
}

std::optional<QString> RemoteConfigService::nextApiBase(const QString& current) {
  const QStringList bases = apiBaseList();
  if (bases.size() < 2) return std::nullopt;
  const qsizetype at = bases.indexOf(current);
  const QString next = at < 0 ? bases.first() : bases[(at + 1) % bases.size()];
  if (next == current) return std::nullopt;
  rotatedBase_ = next;
  return next;
}

void RemoteConfigService::addKnownHost(const QString& url) {
  const QString host = hostOf(url);
  if (!host.isEmpty()) knownHosts_.insert(host);
}

QCoro::Task<std::optional<RemoteConfig>> RemoteConfigService::current() {
  if (current_) co_return copyOf(current_);
  if (auto cached = readCache()) {
    current_ = std::move(cached);
    fetch();  // refreshes in the background
    co_return copyOf(current_);
  }
  auto task = fetch();
  co_return co_await std::move(task);
}

QCoro::Task<> RemoteConfigService::refreshIfOlderThan(runtime::Millis age) {
  if (lastAttempt_ && monotonicNow() - *lastAttempt_ < age) co_return;
  auto task = fetch();
  co_await std::move(task);
}

QCoro::Task<std::optional<RemoteConfig>> RemoteConfigService::fetch(bool userAsked) {
  if (inFlight_.pending()) {
    auto shared = inFlight_.run([this] { return fetchOnce(); });
    co_return co_await std::move(shared);
  }
  lastAttempt_ = monotonicNow();
  if (!userAsked && !current_ && lastFailure_ && monotonicNow() - *lastFailure_ < kFailureBackOff)
    co_return std::nullopt;
  auto task = inFlight_.run([this] { return fetchOnce(); });
  co_return co_await std::move(task);
}

QCoro::Task<std::optional<RemoteConfigService::Accepted>> RemoteConfigService::tryUrl(
    QString url, int position) {
  try {
    HttpRequest request;
    request.url = QUrl(url);
    QUrlQuery query(request.url);
    query.addQueryItem(QStringLiteral("_t"),
                       QString::number(runtime::appClock().now().toMSecsSinceEpoch()));
    request.url.setQuery(query);
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.connectTimeout = kTimeout;
    request.receiveTimeout = kTimeout;
    auto task = sendHttp(*network_, std::move(request));
    const HttpResponse response = co_await std::move(task);
    if (response.status < 200 || response.status > 299)
      throw std::runtime_error("HTTP status " + std::to_string(response.status));
    if (response.status != 200 || response.body.isEmpty()) co_return std::nullopt;

    const QString body = shell::SubscriptionCipher::payload().decryptOrPass(
        QString::fromUtf8(response.body).trimmed());
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(body.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) co_return std::nullopt;
    const SignedConfigResult verified = verifySignedConfig(document);
    if (!verified.payload) {
      AppLog::log(QStringLiteral("remote config #") + QString::number(position) +
                  QStringLiteral(" rejected: ") + verified.reason);
      co_return std::nullopt;
    }
    RemoteConfig candidate = RemoteConfig::fromJson(*verified.payload);
    if (candidate.apiBase.isEmpty()) co_return std::nullopt;
    co_return Accepted{std::move(candidate), std::move(document)};
  } catch (const std::exception& failure) {
    AppLog::log(QStringLiteral("remote config ") + url + QStringLiteral(" failed: ") +
                QString::fromUtf8(failure.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<RemoteConfig>> RemoteConfigService::fetchOnce() {
  try {
    const QStringList urls = buildSettings().remoteConfigUrls;
    if (urls.isEmpty())
      AppLog::log(
          QStringLiteral("WARNING: NV_REMOTE_CONFIG_URLS is not set, using fallbackApiBases only"));
    std::optional<Accepted> accepted;
    for (int i = 0; i < urls.size() && !accepted; ++i) {
      auto task = tryUrl(urls[i], i + 1);
      accepted = co_await std::move(task);
    }
    if (!accepted) {
      lastFailure_ = monotonicNow();
      co_return copyOf(current_);
    }
    lastFailure_.reset();
    auto apiTask = pickReachable(accepted->config.apiBase, true);
    const QString selectedApi = co_await std::move(apiTask);
    QString selectedSub;
    if (!accepted->config.subBase.isEmpty()) {
      auto subTask = pickReachable(accepted->config.subBase, false);
      selectedSub = co_await std::move(subTask);
    }
    accepted->config.selectedApiBaseField = selectedApi;
    accepted->config.selectedSubBaseField = selectedSub;
    const bool changed = !current_ || current_->toJson().dump() != accepted->config.toJson().dump();
    current_ = accepted->config;
    rotatedBase_.reset();
    if (changed) {
      for (const auto& listener : listeners_)
        listener(*current_);
      writeCache(*accepted);
    }
    co_return copyOf(current_);
  } catch (const std::exception& failure) {
    AppLog::log(QStringLiteral("remote config refresh failed: ") +
                QString::fromUtf8(failure.what()));
  }
  co_return copyOf(current_);
}

QCoro::Task<QString> RemoteConfigService::pickReachable(QStringList bases, bool apiProbe) {
  if (bases.size() < 2) co_return bases.isEmpty() ? QString() : bases.first();
  auto race = std::make_shared<ProbeRace>();
  race->pending = static_cast<int>(bases.size());
  for (int i = 0; i < bases.size(); ++i)
    runProbe(network_.get(), bases[i], apiProbe, i, race);
  co_await race->decided.wait();
  co_return race->winner ? bases[*race->winner] : bases.first();
}

std::optional<RemoteConfig> RemoteConfigService::readCache() {
  storage::PreferencesFile* file = preferences_.instance();
  if (!file) return std::nullopt;
  const auto text = file->getString(kCacheKey);
  if (!text) return std::nullopt;
  const auto document = nlohmann::ordered_json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const SignedConfigResult verified = verifySignedConfig(document);
  if (!verified.payload) return std::nullopt;
  RemoteConfig config = RemoteConfig::fromJson(*verified.payload);
  config.selectedApiBaseField = selectionWithin(document, "_selected_api_base", config.apiBase);
  config.selectedSubBaseField = selectionWithin(document, "_selected_sub_base", config.subBase);
  return config;
}

void RemoteConfigService::writeCache(const Accepted& accepted) {
  storage::PreferencesFile* file = preferences_.instance();
  if (!file) return;
  // The signed document itself, so that the cache is verified again when read.
  nlohmann::ordered_json cache = nlohmann::ordered_json::object();
  for (const char* key : {"sig_payload", "sig"}) {
    auto found = accepted.document.find(key);
    if (found != accepted.document.end()) cache[key] = *found;
  }
  cache["_selected_api_base"] = accepted.config.selectedApiBaseField.toStdString();
  cache["_selected_sub_base"] = accepted.config.selectedSubBaseField.toStdString();
  file->setString(kCacheKey, cache.dump());  // a failed write only costs a fetch next start
}

}  // namespace nerovik::panel
