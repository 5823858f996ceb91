#pragma once
// The application's side of the bridge for end-to-end tests: listens on a loopback port,
// starts the real NerovikCore pointed at it, sends requests and collects replies and pushed
// events as they arrive.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace tarsel::bridge::testing {

using Json = nlohmann::ordered_json;

// One request as the application writes it: {"id":…,"method":…,"data":…} and a line feed.
inline std::string RequestLine(const std::string& id, const std::string& method,
                               const Json& data = nullptr) {
  return Json{{"id", id}, {"method", method}, {"data", data}}.dump() + "\n";
}

class CoreClient {
 public:
  // Starts `core_path` with the port of a fresh loopback listener and takes its connection.
  explicit CoreClient(const std::string& core_path) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));
    std::string path = core_path;
    char* argv[] = {path.data(), port.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    pollfd p{listener_, POLLIN, 0};
    if (pid_ > 0 && poll(&p, 1, 10000) > 0) fd_ = accept(listener_, nullptr, nullptr);
    if (fd_ >= 0) reader_ = std::thread([this] { ReadLoop(); });
  }
  CoreClient(const CoreClient&) = delete;
  CoreClient& operator=(const CoreClient&) = delete;

  ~CoreClient() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
    if (pid_ > 0) {
      // The core ends when the connection ends; a core that hangs is stopped.
      for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        usleep(10000);
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }

  bool Connected() const { return fd_ >= 0; }

  // Sends a request with a fresh id; "data" is the payload as the application sends it (the
  // JSON text of a payload record for most methods).
  std::string Send(const std::string& method, const Json& data = nullptr) {
    const std::string id = "r" + std::to_string(++next_id_);
    const std::string line = RequestLine(id, method, data);
    std::lock_guard lock(write_mu_);
    size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    return id;
  }

  // The reply to the request with `id`; null when none arrives in time.
  Json Reply(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitFor([&](const Json& line) { return line.value("id", "") == id; }, timeout);
  }

  // Sends and waits for the reply's "data".
  Json Call(const std::string& method, const Json& data = nullptr,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    Json reply = Reply(Send(method, data), timeout);
    return reply.is_null() ? Json() : reply["data"];
  }

  // Waits for a received line that `match` accepts and takes it out of the inbox.
  Json WaitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    Json found;
    arrived_.wait_for(lock, timeout, [&] {
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (match(*it)) {
          found = std::move(*it);
          inbox_.erase(it);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // Every line received so far, as raw text (pushed events included).
  std::vector<std::string> RawLines() {
    std::lock_guard lock(mu_);
    return raw_;
  }

 private:
  void ReadLoop() {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        Json parsed = Json::parse(line, nullptr, false);
        std::lock_guard lock(mu_);
        raw_.push_back(line);
        if (!parsed.is_discarded()) inbox_.push_back(std::move(parsed));
        arrived_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    arrived_.notify_all();
  }

  int listener_ = -1;
  int fd_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  std::atomic<int> next_id_{0};
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<Json> inbox_;
  std::vector<std::string> raw_;
  bool closed_ = false;
};

// Points `core` at `home`, applies `config` and starts its listeners: "" when every step
// succeeded, else the step that failed and the core's answer.
inline std::string StartWithConfig(CoreClient& core, const std::string& home, const Json& config) {
  if (Json r = core.Call("initDrayl", Json{{"home-dir", home}}.dump()); r != true)
    return "initDrayl: " + r.dump();
  if (Json r = core.Call("setupConfig", Json{{"config", config}}.dump()); r != "")
    return "setupConfig: " + r.dump();
  if (Json r = core.Call("startListener"); r != true) return "startListener: " + r.dump();
  return "";
}

// A client core's configuration: its mixed port sends everything through the select group
// "Lines" of all of `proxies`, the first selected.
inline Json LinesClientConfig(uint16_t mixed_port, const Json& proxies) {
  Json names = Json::array();
  for (const Json& proxy : proxies)
    names.push_back(proxy["name"]);
  return Json{
      {"mixed-port", mixed_port},
      {"mode", "rule"},
      {"log-level", "info"},
      {"proxies", proxies},
      {"proxy-groups",
       Json::array({Json{{"name", "Lines"}, {"type", "select"}, {"proxies", names}}})},
      {"rule", Json::array({"MATCH,Lines"})},
  };
}

}  // namespace tarsel::bridge::testing
