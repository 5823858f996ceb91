#pragma once
// Every remote picture of the account screens (rich-text <img> and notice pictures) is drawn
// from the guarded picture provider, never fetched by the renderer itself; these name it.
#include <QString>
#include <QUrl>

namespace nerovik::account {

// The image provider's name: sources are "image://nvpicture/<id>".
inline constexpr char kPictureProviderId[] = "nvpicture";

// An absolute http or https address with a host; anything else (file:, relative, data:,
// javascript:) gives none, as an invalid QUrl.
QUrl remotePictureUrl(const QString& address);
// The provider source for a remote address, or "" when `remotePictureUrl` refuses it.
QString pictureSourceFor(const QString& address);
// The address a provider id stands for (invalid for an id that is not one of ours).
QUrl pictureUrlFromId(const QString& id);

}  // namespace nerovik::account
