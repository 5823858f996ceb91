// A stand-in for NerovikCore in the core link's tests, scripted per test. It takes the port
// like the real core, sends the start-up token from NEROVIK_CORE_TOKEN first, and answers each
// request as the script in the file named by NEROVIK_FAKE_CORE_SCRIPT says:
//   {"record": "<file>",            every request's method is appended there, one per line
//    "data_record": "<file>",       every request's method, a tab and its data, one per line
//    "connect_delay_ms": 0,
//    "token": "env" | "none" | "wrong",
//    "exit_after_token": false,     true: ends the connection right after the token
//    "methods": {"<method>": [<send>...]},  an empty list: no reply
//    "by_proxy": {"<method>": {"<proxy>": [<send>...]}},  per "proxy-name" of the request's
//                                   data: its n-th request gets the n-th send (the last repeats)
//    "in_flight_record": "<file>"}  the most requests ever waiting for their last reply at once
// A <send> is an object with any of: "data" (else the method's usual answer), "delay_ms",
// "id": "other" (an id nobody waits for), "line_characters" (the data becomes a text that makes
// the whole line that long), "raw_hex" (these bytes and a line feed instead of a reply),
// "disconnect": true (close and exit with "exit_code").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

struct Send {
  Clock::time_point due;
  std::string bytes;
  bool disconnect = false;
  int exitCode = 0;
  bool endsRequest = false;  // the last listed send of its request
};

// The "proxy-name" of a request's data, which is an object or a JSON text of one.
std::string proxyNameOf(const Json& data) {
  Json object = data;
  if (data.is_string()) object = Json::parse(data.get<std::string>(), nullptr, false);
  if (!object.is_object() || !object.contains("proxy-name")) return {};
  return object["proxy-name"].is_string() ? object["proxy-name"].get<std::string>() : "";
}

Json usualAnswer(const std::string& method) {
  static const std::map<std::string, Json> answers = {
      {"getIsInit", false},
      {"setupConfig", ""},
      {"updateConfig", ""},
      {"validateConfig", ""},
      {"changeProxy", ""},
      {"getExternalProvider", ""},
      {"getExternalProviders", "[]"},
      {"getTraffic", R"({"up":1,"down":2})"},
      {"getTotalTraffic", R"({"up":10,"down":20})"},
      {"asyncTestDelay", R"({"url":"http://t/","name":"line","value":42})"},
      {"getProxies",
       Json::parse(R"({"GLOBAL":{"name":"GLOBAL","type":"Selector","all":["DIRECT"],"now":"DIRECT"},
                       "DIRECT":{"name":"DIRECT","type":"Direct"}})")},
  };
  const auto found = answers.find(method);
  return found == answers.end() ? Json(true) : found->second;
}

std::string hexBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string replyLine(const std::string& id, const std::string& method, const Json& data) {
  Json reply = Json::object();
  reply["id"] = id;
  reply["method"] = method;
  reply["data"] = data;
  reply["code"] = 0;
  reply["Port"] = 0;
  return reply.dump();
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Arguments error\n", stdout);
    return 1;
  }
  Json script = Json::object();
  if (const char* path = std::getenv("NEROVIK_FAKE_CORE_SCRIPT")) {
    std::ifstream in(path);
    script = Json::parse(in);
  }
  std::ofstream record;
  if (script.contains("record")) record.open(script["record"].get<std::string>(), std::ios::app);
  auto note = [&](const std::string& text) {
    if (record) record << text << std::endl;
  };
  std::ofstream dataRecord;
  if (script.contains("data_record"))
    dataRecord.open(script["data_record"].get<std::string>(), std::ios::app);
  std::this_thread::sleep_for(std::chrono::milliseconds(script.value("connect_delay_ms", 0)));

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "fake core: connect failed\n");
    return 1;
  }
  std::printf("fake core connected\n");
  std::fflush(stdout);

  const std::string tokenMode = script.value("token", "env");
  const char* token = std::getenv("NEROVIK_CORE_TOKEN");
  if (tokenMode == "env" && token) writeAll(fd, std::string(token) + "\n");
  if (tokenMode == "wrong") writeAll(fd, std::string(64, '0') + "\n");
  note("token sent");
  if (script.value("exit_after_token", false)) {
    note("disconnect");
    ::close(fd);
    return 5;
  }

  std::vector<Send> sends;
  std::string input;
  std::map<std::string, std::size_t> proxyRequests;  // requests seen per method and proxy
  int waiting = 0;
  int mostWaiting = 0;
  auto noteWaiting = [&](int change) {
    waiting += change;
    if (waiting <= mostWaiting || !script.contains("in_flight_record")) return;
    mostWaiting = waiting;
    std::ofstream(script["in_flight_record"].get<std::string>()) << mostWaiting << std::endl;
  };
  for (;;) {
    const auto now = Clock::now();
    int waitMs = -1;
    for (const Send& s : sends) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.due - now).count();
      waitMs = waitMs < 0 ? static_cast<int>(std::max<long>(left, 0))
                          : std::min(waitMs, static_cast<int>(std::max<long>(left, 0)));
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    for (size_t i = 0; i < sends.size();) {
      if (sends[i].due > Clock::now()) {
        ++i;
        continue;
      }
      Send due = sends[i];
      sends.erase(sends.begin() + static_cast<long>(i));
      if (due.disconnect) {
        note("disconnect");
        ::close(fd);
        return due.exitCode;
      }
      writeAll(fd, due.bytes);
      if (due.endsRequest) noteWaiting(-1);
    }
    if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      note("connection ended");
      return 0;
    }
    input.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = input.find('\n')) != std::string::npos;) {
      const Json request = Json::parse(input.substr(0, end));
      input.erase(0, end + 1);
      const std::string method = request.value("method", "");
      const std::string id = request.value("id", "");
      note(method);
      if (dataRecord) dataRecord << method << '\t' << request["data"].dump() << std::endl;
      Json planned = Json::array({Json::object()});
      if (script.contains("methods") && script["methods"].contains(method)) {
        planned = script["methods"][method];
      }
      const std::string proxy = proxyNameOf(request.value("data", Json()));
      if (script.contains("by_proxy") && script["by_proxy"].contains(method) &&
          script["by_proxy"][method].contains(proxy)) {
        const Json& turns = script["by_proxy"][method][proxy];
        const std::size_t turn = proxyRequests[method + '\t' + proxy]++;
        planned = Json::array({turns.at(std::min(turn, turns.size() - 1))});
      }
      if (!planned.empty()) noteWaiting(+1);
      for (const Json& plan : planned) {
        Send send;
        send.due = Clock::now() + std::chrono::milliseconds(plan.value("delay_ms", 0));
        if (plan.value("disconnect", false)) {
          send.disconnect = true;
          send.exitCode = plan.value("exit_code", 0);
        } else if (plan.contains("raw_hex")) {
          send.bytes = hexBytes(plan["raw_hex"].get<std::string>()) + "\n";
        } else {
          const std::string replyId = plan.value("id", "same") == "other" ? id + "-other" : id;
          Json data = plan.contains("data") ? plan["data"] : usualAnswer(method);
          std::string line = replyLine(replyId, method, data);
          if (plan.contains("line_characters")) {
            const size_t empty = replyLine(replyId, method, "").size();
            line = replyLine(replyId, method,
                             std::string(plan["line_characters"].get<size_t>() - empty, 'x'));
          }
          send.bytes = line + "\n";
        }
        sends.push_back(std::move(send));
      }
      if (!planned.empty()) sends.back().endsRequest = true;
    }
  }
}
