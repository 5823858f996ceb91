#pragma once
// Test double of the picture source: answers what the test set, writes the "clipboard picture"
// to the target it is given, and remembers that target.
#include <fstream>
#include <optional>
#include <string>

#include "platform/picturesource/picture_source.h"

namespace nerovik::platform::picturesource {

class FakePictureSource final : public PictureSource {
 public:
  std::optional<std::string> picked;
  ClipboardPicture clipboard;
  // Written to the target when the clipboard holds an image.
  std::string imageBytes;
  std::string lastTarget;

  std::optional<std::string> PickImagePath() override { return picked; }
  ClipboardPicture ReadClipboard(const std::string& targetPng) override {
    lastTarget = targetPng;
    if (clipboard.kind == ClipboardPicture::Kind::image) {
      std::ofstream(targetPng, std::ios::binary) << imageBytes;
    }
    return clipboard;
  }
};

}  // namespace nerovik::platform::picturesource
