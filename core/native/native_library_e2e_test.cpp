// libdrayl.so loaded the way a host loads it: dlopen, functions bound by name, texts given
// back with freeCString (the leak checker sees any that is not).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "native/native_library.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The library's functions, bound by name as a host binds them.
struct Library {
  void* handle = nullptr;
  // The types come from the header's declarations, so a changed signature shows up when the calls
  // below are compiled. Since decltype does not evaluate its operand, naming the functions here
  // does not require linking against the library.
  decltype(&initNativeApiBridge) init = nullptr;
  decltype(&attachMessagePort) attach = nullptr;
  decltype(&invokeAction) invoke = nullptr;
  decltype(&quickStart) quick_start = nullptr;
  decltype(&startListener) start_listener = nullptr;
  decltype(&getAndroidVpnOptions) vpn_options = nullptr;
  decltype(&getCurrentProfileName) profile_name = nullptr;
  decltype(&getTraffic) traffic = nullptr;
  decltype(&updateDns) update_dns = nullptr;
  decltype(&freeCString) free_text = nullptr;
};

template <class F>
void Bind(void* handle, const char* name, F& out) {
  // A name that is not exported leaves a null pointer here.
  out = reinterpret_cast<F>(dlsym(handle, name));
}

// Opened once per process and never closed: the engine's threads run until the process ends.
const Library& Drayl() {
  // A static local is initialised once even when several threads get here together, so the library
  // is opened, bound and initialised before a caller sees it.
  static const Library library = [] {
    Library l;
    // RTLD_NOW makes an unresolved function fail the open instead of a later call. RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so they are looked up through this
    // handle.
    l.handle = dlopen(NEROVIK_DRAYL_PATH, RTLD_NOW | RTLD_LOCAL);
    // Every pointer is still null in this case, which is why each test asserts the handle before
    // it calls anything.
    if (l.handle == nullptr) return l;
    Bind(l.handle, "initNativeApiBridge", l.init);
    Bind(l.handle, "attachMessagePort", l.attach);
    Bind(l.handle, "invokeAction", l.invoke);
    Bind(l.handle, "quickStart", l.quick_start);
    Bind(l.handle, "startListener", l.start_listener);
    Bind(l.handle, "getAndroidVpnOptions", l.vpn_options);
    Bind(l.handle, "getCurrentProfileName", l.profile_name);
    Bind(l.handle, "getTraffic", l.traffic);
    Bind(l.handle, "updateDns", l.update_dns);
    Bind(l.handle, "freeCString", l.free_text);
    l.init(nullptr);
    return l;
  }();
  return library;
}

// A port that keeps every text it is called with.
class Inbox {
 public:
  // A static member fits the C function type of a port, and the user pointer carries the inbox.
  // The text is copied because it lives only during the call, and the lock is needed because ports
  // run on the library's threads.
  static void Receive(void* user, const char* text) {
    auto* inbox = static_cast<Inbox*>(user);
    std::lock_guard lock(inbox->mu_);
    inbox->texts_.emplace_back(text);
    // Notifying under the lock keeps the inbox alive for this call: Next cannot return, and a test
    // cannot destroy its inbox, until the lock is released.
    inbox->arrived_.notify_all();
  }

  // The next text, or "<none>" when nothing arrives within `limit`.
  std::string Next(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    if (!arrived_.wait_for(lock, limit, [this] { return !texts_.empty(); })) return "<none>";
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::string> texts_;
};

// A returned text, given back at once.
std::string Take(const Library& library, char* text) {
  // The copy must be made before the text is freed. A null result becomes a visible "<null>", and
  // freeing null does nothing.
  std::string copy = text != nullptr ? text : "<null>";
  library.free_text(text);
  return copy;
}

// Returns only what the command prints on standard output. The exit status is dropped, so a curl
// that fails to connect shows up as empty output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
    out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(NativeLibrary, ExportsEveryFunctionByName) {
  void* handle = Drayl().handle;
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"initNativeApiBridge", "attachMessagePort", "invokeAction", "quickStart",
                           "startListener", "getAndroidVpnOptions", "getCurrentProfileName",
                           "getTraffic", "updateDns", "freeCString"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
}

TEST(NativeLibrary, QuickStartWithAStoredProfileOpensAMixedPortThatCarriesCurl) {
  const Library& drayl = Drayl();
  ASSERT_NE(drayl.handle, nullptr) << dlerror();
  nerovik::testing::TempDir home("nv-drayl");
  nerovik::testing::TempDir site("nv-drayl-site");
  site.Write("file", "through the library\n");
  nerovik::testing::NginxServer nginx({.root = site.Path()});
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  // The profile as the application stores it; its configuration is what the service applies.
  const uint16_t mixed_port = nerovik::testing::FreePort();
  std::filesystem::create_directories(home.File("profiles"));
  // The profile is JSON text in a .yaml file, which lets the setup parameters below read it back
  // with the JSON parser.
  home.Write(
      "profiles/1700000000000.yaml",
      json{{"mixed-port", mixed_port}, {"log-level", "info"}, {"rule", {"MATCH,DIRECT"}}}.dump());
  const json vpn_props = {{"enable", true},
                          {"accessControl", {{"enable", false}, {"mode", "rejectSelected"}}},
                          {"allowBypass", true},
                          {"systemProxy", true},
                          {"ipv6", false}};
  const std::string init = json{{"home-dir", home.Path()}, {"version", 34}}.dump();
  const std::string setup = json{
      {"config", json::parse(home.Read("profiles/1700000000000.yaml"))},
      {"selected-map",
       json::object()}}.dump();
  const std::string state = json{
      {"vpn-props", vpn_props},
      {"current-profile-name", "Home line"},
      {"only-statistics-proxy", false},
      {"bypass-domain",
       json::array()}}.dump();

  Inbox events;
  drayl.attach(&Inbox::Receive, &events);
  Inbox started;
  // The call returns before the work is done, and the answer comes later on a library thread. The
  // three texts are copied during the call, but the inbox has to live until its answer arrives.
  drayl.quick_start(init.c_str(), setup.c_str(), state.c_str(), &Inbox::Receive, &started);
  ASSERT_EQ(started.Next(), "");
  // The state is stored before the configuration is applied, so once the success text has arrived
  // both getters have their values.
  EXPECT_EQ(Take(drayl, drayl.profile_name()), "Home line");
  // Comparing parsed values makes key order and spacing irrelevant.
  EXPECT_EQ(json::parse(Take(drayl, drayl.vpn_options())), vpn_props);

  // Applying the configuration and opening its listeners are separate steps, so curl has to wait
  // until the port accepts connections.
  drayl.start_listener();
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixed_port));
  const std::string proxy = "127.0.0.1:" + std::to_string(mixed_port);
  // One mixed port has to serve both HTTP and SOCKS5 clients, so the same download runs once
  // through each.
  for (const std::string option : {"-x http://", "--socks5-hostname "}) {
    EXPECT_EQ(Shell("curl -s -m 10 " + option + proxy + " " + nginx.Url("/file")),
              "through the library\n")
        << option;
  }

  // The connections show in the traffic, and their log lines reach the message port.
  const json traffic = json::parse(Take(drayl, drayl.traffic()));
  // This is a rate and may be zero by now, so only the types are checked; the total below has to
  // be above zero.
  EXPECT_TRUE(traffic.at("up").is_number_integer() && traffic.at("down").is_number_integer())
      << traffic;
  Inbox total;
  drayl.invoke(R"({"id":"t1","method":"getTotalTraffic","data":null})", &Inbox::Receive, &total);
  const json reply = json::parse(total.Next());
  EXPECT_EQ(reply.at("id"), "t1");
  // The data is a string that itself holds JSON, so it is parsed a second time.
  EXPECT_GT(json::parse(reply.at("data").get<std::string>()).at("down").get<int64_t>(), 0) << reply;

  Inbox logging;
  drayl.invoke(R"({"id":"l1","method":"startLog","data":null})", &Inbox::Receive, &logging);
  EXPECT_EQ(json::parse(logging.Next()).at("data"), true);
  // Logging has been confirmed as started by this point, so this new connection gives it something
  // to report.
  Shell("curl -s -m 10 -x http://" + proxy + " " + nginx.Url("/file"));
  const json event = json::parse(events.Next());
  EXPECT_EQ(event.at("method"), "message");
  EXPECT_EQ(event.at("data").at("type"), "log") << event;
  drayl.update_dns("192.0.2.53");
}

// Each reply reaches the port of its own request, with the id as it was sent, escapes and
// all, also for many at once from several threads.
TEST(NativeLibrary, RepliesReachThePortOfTheirOwnRequest) {
  const Library& drayl = Drayl();
  ASSERT_NE(drayl.handle, nullptr) << dlerror();
  const std::vector<std::string> ids = {"getIsInit#1", "a \"quoted\" id", "back\\slash", "ü", "",
                                        "line\nfeed"};
  // The size is fixed up front, 6 ids times 8 threads making 48, because the library is given
  // pointers to the elements and an Inbox with its mutex cannot be moved.
  std::vector<Inbox> inboxes(ids.size() * 8);
  std::vector<std::thread> senders;
  for (size_t t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest
    // outlives the threads, which are joined below.
    senders.emplace_back([&, t] {
      for (size_t i = 0; i < ids.size(); ++i) {
        // The suffix makes all 48 ids different, so a reply at the wrong port is noticed. Even the
        // empty id becomes "/3" in thread 3.
        const std::string id = ids[i] + "/" + std::to_string(t);
        const std::string action = json{{"id", id}, {"method", "getIsInit"}}.dump();
        // Thread 2 with id 3 uses inbox 2 * 6 + 3 = 15, and the checks below compute the same
        // index.
        drayl.invoke(action.c_str(), &Inbox::Receive, &inboxes[t * ids.size() + i]);
      }
    });
  }
  for (std::thread& sender : senders)
    sender.join();
  for (size_t t = 0; t < 8; ++t) {
    for (size_t i = 0; i < ids.size(); ++i) {
      // Joining the senders only means the requests were made; replies may still be on their way,
      // so Next waits for each.
      const json reply = json::parse(inboxes[t * ids.size() + i].Next());
      EXPECT_EQ(reply.at("id"), ids[i] + "/" + std::to_string(t));
      EXPECT_EQ(reply.at("method"), "getIsInit");
      EXPECT_EQ(reply.at("code"), 0);
    }
  }
}

TEST(NativeLibrary, TextsThatAreNoRequestGetAnErrorReply) {
  const Library& drayl = Drayl();
  ASSERT_NE(drayl.handle, nullptr) << dlerror();
  struct Case {
    const char* action;
    const char* id;
    const char* reason;
  };
  // Texts that do not decode, among them one with a numeric id, are answered with an empty id.
  // Once a request decodes, its own id comes back. A missing method counts as an empty name, so
  // that reason ends in a space.
  for (const Case& c :
       {Case{"not json", "", "invalid action"}, Case{"", "", "invalid action"},
        Case{"[1,2]", "", "invalid action"},
        Case{R"({"id":5,"method":"getIsInit"})", "", "invalid action"},
        Case{R"({"id":"x1","method":"noSuchMethod"})", "x1", "unknown method noSuchMethod"},
        Case{R"({"id":"x2"})", "x2", "unknown method "}}) {
    Inbox inbox;
    drayl.invoke(c.action, &Inbox::Receive, &inbox);
    // A refusal is sent from inside invokeAction itself, so one second is ample.
    const std::string line = inbox.Next(1s);
    ASSERT_NE(line, "<none>") << c.action;
    const json reply = json::parse(line);
    EXPECT_EQ(reply.at("id"), c.id) << c.action;
    EXPECT_EQ(reply.at("data"), c.reason) << c.action;
    EXPECT_EQ(reply.at("code"), -1) << c.action;
  }
  // A null text is no request either.
  Inbox inbox;
  // Null is treated as an empty text and refused in the same way.
  drayl.invoke(nullptr, &Inbox::Receive, &inbox);
  EXPECT_EQ(json::parse(inbox.Next(1s)).at("code"), -1);
}

}  // namespace
