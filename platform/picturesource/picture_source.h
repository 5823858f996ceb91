#pragma once
// Where the support chat gets a picture from outside the app: the system's open-file dialog and
// the clipboard. On Windows both are small scripts run by powershell.exe; on Linux the dialog is
// the toolkit's own (so PickImagePath answers none) and the clipboard is read through Qt.
#include <memory>
#include <optional>
#include <string>

namespace nerovik::platform::picturesource {

// What a paste found on the clipboard.
struct ClipboardPicture {
  enum class Kind {
    nothing,
    image,  // a picture, saved as PNG to the target path
    file,   // a copied file: `path`
  };
  Kind kind = Kind::nothing;
  std::string path;
};

class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // Shows the open-file dialog for pictures and waits for it; the chosen path, or none when the
  // user cancelled (or the system has no such dialog here).
  virtual std::optional<std::string> PickImagePath() = 0;
  // Saves a clipboard picture as PNG to `targetPng` (in an existing folder), else reports the
  // first copied file, else nothing. Failures count as nothing.
  virtual ClipboardPicture ReadClipboard(const std::string& targetPng) = 0;
};

std::unique_ptr<PictureSource> NewPictureSource();

}  // namespace nerovik::platform::picturesource
