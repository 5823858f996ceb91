#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "platform/picturesource/picture_source.h"

namespace nerovik::support {

// A picture ready to be sent.
struct PickedImage {
  QByteArray bytes;
  QString fileName;
  QString mimeType;
};

// 10 MiB: the largest picture the chat sends.
inline constexpr qint64 kMaxPictureBytes = 10'485'760;

// "image/jpeg", "image/gif", "image/webp", "image/bmp" by extension; "image/png" otherwise.
QString imageMimeType(const QString& fileName);
// The file name ends in one of png, jpg, jpeg, gif, webp, bmp (any case).
bool isSupportedImagePath(const QString& path);
// "图片太大了（最大 10 MB）" / "The picture is too large (10 MB at most)".
QString imageTooLargeText(bool english);

// The file as a picture: none when it is missing or empty, none after `onTooLarge` when it holds
// more than kMaxPictureBytes.
std::optional<PickedImage> loadImageFile(const QString& path,
                                         const std::function<void()>& onTooLarge);

// The dialog's picture (none when cancelled).
std::optional<PickedImage> pickImageFile(platform::picturesource::PictureSource& source,
                                         const std::function<void()>& onTooLarge);

// The clipboard's text as Ctrl+V sees it: none for a copied file list (Qt offers the file
// addresses as text too, where the Windows clipboard has no text), else the plain text.
std::optional<QString> clipboardPasteText();

// What Ctrl+V attaches: nothing while the clipboard holds text (the input pastes that); else a
// clipboard picture as "image.png", or a copied picture file under its own name. The picture
// passes through a new "nv_paste" folder in the temporary directory, removed afterwards.
std::optional<PickedImage> pasteClipboardImage(platform::picturesource::PictureSource& source,
                                               const std::optional<QString>& clipboardText,
                                               const std::function<void()>& onTooLarge);

}  // namespace nerovik::support
