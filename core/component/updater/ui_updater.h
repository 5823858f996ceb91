#pragma once
// The external web UI that the controller serves: downloaded as a zip or tar.gz, unpacked into
// a fresh folder beside the UI folder and swapped in whole, so that a failed or hostile
// download leaves the old UI as it was.
#include <memory>
#include <mutex>
#include <string>

#include "common/errors/errors.h"

namespace tarsel::component::updater {

class UIUpdater {
 public:
  // From "external-ui", "external-ui-url" and "external-ui-name" of the applied configuration.
  // Without "external-ui" the UI folder is "ui" in the home directory.
  UIUpdater(const std::string& external_ui, const std::string& external_ui_url,
            const std::string& external_ui_name);

  // At apply time: downloads only when the configuration names a UI folder and that folder
  // is missing or empty; failures are logged.
  void AutoDownloadUI();
  // On request: downloads whatever the UI folder holds.
  Error DownloadUI();

  const std::string& Path() const { return path_; }

 private:
  Error Download();

  std::string url_;
  std::string path_;
  bool auto_download_ = false;
  std::mutex mutex_;
};

// The updater of the last applied configuration; null before the first apply.
std::shared_ptr<UIUpdater> CurrentUIUpdater();
void SetCurrentUIUpdater(std::shared_ptr<UIUpdater> updater);

}  // namespace tarsel::component::updater
