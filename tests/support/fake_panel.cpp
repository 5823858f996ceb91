#include "support/fake_panel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/ports.h"

namespace nerovik::testing {
namespace {

// One blocking HTTP/1.0 exchange with the control endpoints; the body of the answer.
std::string exchange(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("fake panel: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("fake panel: connect failed");
  }
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  const size_t bodyStart = answer.find("\r\n\r\n");
  return bodyStart == std::string::npos ? std::string() : answer.substr(bodyStart + 4);
}

}  // namespace

FakePanel::FakePanel(const std::string& script, const std::string& secret, const NetNamespace* ns) {
  // A port found free can be taken by another test before the panel binds it: try another.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    port_ = FreePort();
    std::vector<std::string> argv = {"/usr/bin/python3",    script,     "--port",
                                     std::to_string(port_), "--secret", secret};
    process_ = ns ? ns->Start(std::move(argv)) : PeerProcess(std::move(argv));
    ready_ = process_.Started() && process_.WaitListening(port_);
  }
}

std::string FakePanel::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakePanel::Control(const std::string& method, const std::string& path,
                               const std::string& body) {
  const std::string request = method + " " + path +
                              " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  return exchange(port_, request);
}

void FakePanel::Script(const std::string& path, const std::string& answersJson,
                       const std::string& method) {
  Control("POST", "/__control/script",
          R"({"method": ")" + method + R"(", "path": ")" + path + R"(", "answers": )" +
              answersJson + "}");
}

void FakePanel::AddAccount(const std::string& accountJson) {
  Control("POST", "/__control/account", accountJson);
}

std::string FakePanel::Requests() {
  return Control("GET", "/__control/requests", "");
}

void FakePanel::Reset() {
  Control("POST", "/__control/reset", "{}");
}

}  // namespace nerovik::testing
