/*
 * Holds one process-wide pointer to the installed player, null until one is set.
 */
#include "app/ui/earth_frames.h"

namespace nerovik::ui {
namespace {

EarthFrames* installed = nullptr;

}  // namespace

EarthFrames* earthFrames() {
  return installed;
}

void setEarthFrames(EarthFrames* frames) {
  installed = frames;
}

}  // namespace nerovik::ui
