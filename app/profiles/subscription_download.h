#pragma once

#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/profiles/config_check.h"
#include "app/profiles/http_download.h"
#include "app/profiles/official_answer.h"
#include "app/profiles/profile_content.h"
#include "app/records/profile.h"
#include "app/shell/app_errors.h"

namespace nerovik::profiles {

// The failure of the official download; its message is the user's text.
class OfficialSubscriptionError : public shell::OfficialSubscriptionException {
 public:
  OfficialSubscriptionError(OfficialFailure kind, const QString& message)
      : shell::OfficialSubscriptionException(message.toStdString()), kind_(kind) {}
  OfficialFailure kind() const { return kind_; }

 private:
  OfficialFailure kind_;
};

// One address of the panel's signed subscription route.
struct RouteCandidate {
  QString base;
  QString path;
};

// The panel's signed route for the official subscription. The panel client owns the route
// configuration and the signing; the download only asks it.
class OfficialRoute {
 public:
  virtual ~OfficialRoute() = default;
  virtual bool isActive() const = 0;
  // The route names a minimum client version above this application's.
  virtual bool clientTooOld() const = 0;
  virtual std::vector<RouteCandidate> candidates() const = 0;
  // The GET of the subscription at `candidate` for `token`: its URL and signed headers.
  virtual QNetworkRequest signedRequest(const RouteCandidate& candidate,
                                        const QString& token) const = 0;
};

// What the official route answered: the configuration bytes and the usage header.
struct OfficialPayload {
  QByteArray bytes;
  std::optional<QString> userinfo;
};

// Brings a profile's subscription in: downloads it (from its own address, or over the signed
// route for the official profile), refuses empty answers and web pages, decrypts an encrypted
// payload, has the core check it and only then writes the profile's file. A failure leaves the
// file and the record as they were.
class SubscriptionDownloader {
 public:
  struct Options {
    ProfileContent* content = nullptr;
    ConfigCheck check;
    // Own addresses; the official route's requests go through `direct` and, while the
    // connection is on, first through `proxied` (the core's mixed port).
    QNetworkAccessManager* network = nullptr;
    QNetworkAccessManager* direct = nullptr;
    QNetworkAccessManager* proxied = nullptr;
    const OfficialRoute* route = nullptr;
    std::function<bool()> connectionOn = [] { return false; };
    std::function<QString()> userAgent = [] { return QString(); };
    shell::SubscriptionCipher payloadCipher = shell::SubscriptionCipher::payload();
    DownloadLimits ownLimits{};
    DownloadLimits officialLimits{.maxRedirects = 3, .acceptAnyStatus = true};
  };

  explicit SubscriptionDownloader(Options options) : options_(std::move(options)) {}

  // The official subscription token; the panel session sets and empties it.
  void setToken(QString token) { token_ = std::move(token); }
  const QString& token() const { return token_; }

  // The profile with its new content written: label (its own, else the offered file name,
  // else its id), usage figures and lastUpdateDate. Not yet put into the list.
  QCoro::Task<records::Profile> updateProfileFromUrl(records::Profile profile);
  QCoro::Task<records::Profile> fetchOfficialProfile(records::Profile profile);
  // The official route tried address by address, client by client. Throws
  // OfficialSubscriptionError.
  QCoro::Task<OfficialPayload> fetchOfficial();

 private:
  // Passes when the core accepts the plain text of an answer's bytes (decrypted when
  // encrypted); with `refuseEmptyAndPages`, an empty answer or a web page fails first.
  QCoro::Task<> checkAnswer(QByteArray body, bool refuseEmptyAndPages);
  QCoro::Task<std::optional<HttpAnswer>> tryOfficial(QNetworkAccessManager* client,
                                                     RouteCandidate candidate, QString token,
                                                     int position);

  Options options_;
  QString token_;
};

}  // namespace nerovik::profiles
