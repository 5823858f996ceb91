// POST /upgrade (the core's self-upgrade, then a restart), POST /upgrade/ui (a new download of
// the external UI) and the geodata update (also POST /configs/geo).
#include <filesystem>
#include <functional>

#include "component/updater/core_updater.h"
#include "component/updater/geodata.h"
#include "component/updater/ui_updater.h"
#include "hub/route/blocking.h"
#include "hub/route/reply.h"
#include "hub/route/restart.h"
#include "hub/route/routes.h"
#include "log/log.h"

namespace tarsel::hub::route {

namespace {

namespace updater = component::updater;

// Runs an update off the server's thread and answers {"status":"ok"}, or 500 with its error.
Task<void> RunAndAnswer(ResponseWriter& w, const std::function<Error()>& run) {
  const Error err = co_await RunBlocking(run);
  if (err) {
    log::Warnln("%s", err.text());
    co_await RenderError(w, 500, newError(err.text()));
    co_return;
  }
  const nlohmann::json body = {{"status", "ok"}};
  co_await RenderJSON(w, 200, body);
}

Task<void> upgradeCore(Request& req, ResponseWriter& w) {
  log::Infoln("start update");
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    co_await RenderError(w, 500, newError("getting path: " + ec.message()));
    co_return;
  }
  const std::string channel = req.Query("channel");
  const bool force = req.Query("force") == "true";
  // The restart is started by the upgrade's own thread: a client that goes away meanwhile
  // stops neither.
  std::function<Error()> run = [exe, channel, force] {
    Error err = updater::UpdateCore(exe, channel, force);
    if (!err) RestartExecutable(exe, updater::BackupPathFor(exe));
    return err;
  };
  co_await RunAndAnswer(w, run);
}

Task<void> updateUI(Request&, ResponseWriter& w) {
  const std::shared_ptr<updater::UIUpdater> ui = updater::CurrentUIUpdater();
  if (!ui) {
    co_await RenderError(w, 500, newError("no UI updater: no configuration applied yet"));
    co_return;
  }
  std::function<Error()> run = [ui] { return ui->DownloadUI(); };
  co_await RunAndAnswer(w, run);
}

}  // namespace

Task<void> updateGeoDatabases(Request&, ResponseWriter& w) {
  std::function<Error()> run = [] { return updater::UpdateGeoDatabases(); };
  const Error err = co_await RunBlocking(run);
  if (err) {
    log::Errorln("[GEO] update GEO databases failed: %v", err.text());
    co_await RenderError(w, 500, newError(err.text()));
    co_return;
  }
  co_await RenderNoContent(w);
}

void upgradeRouter(Router& r) {
  r.Handle("POST", "/upgrade", upgradeCore);
  r.Handle("POST", "/upgrade/ui", updateUI);
  r.Handle("POST", "/upgrade/geo", updateGeoDatabases);
}

}  // namespace tarsel::hub::route
