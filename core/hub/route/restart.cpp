// POST /restart: answers, then shuts the engine down and starts the executable again with the
// same arguments.
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hub/executor/executor.h"
#include "hub/route/reply.h"
#include "hub/route/restart.h"
#include "hub/route/routes.h"
#include "log/log.h"
#include "platform/filereplace/move_file.h"

extern char** environ;

namespace tarsel::hub::route {

namespace {

// The process's arguments after the program name.
std::vector<std::string> Arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0'))
    args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string QuotedList(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i)
    out += (i ? " " : "") + Sprintf("%q", args[i]);
  return out + "]";
}

pid_t SpawnExecutable(const std::string& path, const std::vector<std::string>& args, int& err) {
  std::vector<std::string> owned = args;
  owned.insert(owned.begin(), path);
  std::vector<char*> argv;
  for (std::string& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The child inherits the standard input, output and error.
  err = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  return pid;
}

void restartExecutable(const std::string& path, const std::string& backup) {
  // The server writes the reply's last chunk after the handler returned: give it that moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  executor::Shutdown();
  const std::vector<std::string> args = Arguments();
  log::Infoln("restarting: %q %s", path, QuotedList(args));
  int err = 0;
  SpawnExecutable(path, args, err);
  if (err != 0 && !backup.empty()) {
    // A new executable that cannot start gives way to the one it replaced.
    log::Errorln("restarting: %s; starting the previous executable again",
                 std::string(std::strerror(err)));
    if (auto failed = platform::filereplace::MoveFileReplacing(backup, path)) {
      log::Errorln("restarting: %s", *failed);
    }
    SpawnExecutable(path, args, err);
  }
  if (err != 0) log::Fatalln("restarting: %s", std::string(std::strerror(err)));
  std::fflush(nullptr);
  std::_Exit(0);
}

Task<void> restart(Request&, ResponseWriter& w) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    co_await RenderError(w, 500, newError("getting path: " + ec.message()));
    co_return;
  }
  const nlohmann::json body = {{"status", "ok"}};
  co_await RenderJSON(w, 200, body);
  RestartExecutable(exe.string());
}

}  // namespace

void RestartExecutable(std::string path, std::string backup) {
  std::thread(restartExecutable, std::move(path), std::move(backup)).detach();
}

void restartRouter(Router& r) {
  r.Handle("POST", "/restart", restart);
  r.Handle("POST", "/restart/", restart);
}

}  // namespace tarsel::hub::route
