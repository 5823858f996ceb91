// ngtcp2's HTTP/3 client (Debian's gtlsclient) against the own QUIC server.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <random>
#include <set>
#include <thread>

#include "transport/quic/http3/interop_for_test.h"
#include "transport/quic/server.h"

namespace tarsel::transport::quic::http3 {
namespace {

namespace nc = common::net::conn;

component::tls::server::Credential LoadCredential(const nt::TempDir& dir) {
  component::tls::server::Credential c;
  FILE* f = std::fopen(dir.File("cert.pem").c_str(), "r");
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  c.chain.emplace_back(der, der + n);
  OPENSSL_free(der);
  X509_free(cert);
  f = std::fopen(dir.File("key.pem").c_str(), "r");
  c.key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  return c;
}

// What the served connections did, as the test reads it from its own thread.
struct ServedStats {
  std::atomic<uint64_t> key_updates{0};     // the most on one connection
  std::atomic<uint64_t> path_changes{0};    // the most on one connection
  std::atomic<size_t> packet_size{0};       // the largest a connection reached
  std::atomic<uint64_t> resumed{0};         // connections that resumed a session
  std::atomic<uint64_t> early_requests{0};  // requests that came in 0-RTT
  std::atomic<uint64_t> echoed{0};          // body bytes sent back by "/echo"
};

// Answers every GET with the file of that path, or 404.
nc::Task<void> ServeConnection(std::shared_ptr<QuicConn> conn,
                               const std::map<std::string, std::string>* files,
                               ServedStats* stats) {
  auto session = Session::New(conn->Quic(), Session::Side::kServer);
  if (!session) co_return;
  if (conn->Quic().Resumed()) ++stats->resumed;
  // Requests to "/echo" get their body back as it comes, in a streamed response.
  std::set<uint64_t> echoes;   // every one
  std::set<uint64_t> echoing;  // those still going
  std::vector<uint8_t> chunk(32768);
  while (!conn->Quic().Closed()) {
    if ((*session)->Pump()) break;
    for (uint64_t stream : (*session)->TakeNewRequestHeads()) {
      for (const auto& [name, value] : (*session)->Messages()[stream].headers) {
        if (name == ":path" && value == "/echo") {
          (*session)->BoundReceived(stream);
          (void)(*session)->SubmitStreamedResponse(stream, {{":status", "200"}});
          echoing.insert(stream);
          echoes.insert(stream);
        }
      }
    }
    for (auto it = echoing.begin(); it != echoing.end();) {
      const uint64_t stream = *it;
      while ((*session)->BodyHeld(stream) < (1 << 20)) {
        const size_t n = (*session)->ReadBody(stream, chunk);
        if (n == 0) break;
        stats->echoed += n;
        (void)(*session)->WriteBody(stream, {chunk.data(), n});
      }
      if ((*session)->Messages()[stream].complete && (*session)->BodyWaiting(stream) == 0) {
        (void)(*session)->EndBody(stream);
        it = echoing.erase(it);
      } else {
        ++it;
      }
    }
    for (uint64_t stream : (*session)->TakeNewRequests()) {
      if (echoes.count(stream)) continue;
      // A GET of a file is safe to answer twice, so a request that may be replayed is served.
      if (conn->Quic().StreamHasEarlyData(stream)) ++stats->early_requests;
      std::string path;
      for (const auto& [name, value] : (*session)->Messages()[stream].headers)
        if (name == ":path") path = value;
      auto it = files->find(path);
      if (it == files->end()) {
        (void)(*session)->SubmitResponse(stream, {{":status", "404"}}, "");
      } else {
        (void)(*session)->SubmitResponse(
            stream, {{":status", "200"}, {"content-length", std::to_string(it->second.size())}},
            it->second);
      }
    }
    conn->Flush();
    co_await conn->WaitChange();
    stats->key_updates = std::max<uint64_t>(stats->key_updates, conn->Quic().KeyUpdates());
    stats->path_changes = std::max<uint64_t>(stats->path_changes, conn->PathChanges());
    stats->packet_size = std::max(stats->packet_size.load(), conn->Quic().MaxPacketSize());
  }
}

nc::Task<void> ServeAll(std::shared_ptr<Server> server,
                        const std::map<std::string, std::string>* files, ServedStats* stats) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto conn = co_await server->Accept();
    if (!conn) co_return;
    boost::asio::co_spawn(ex, ServeConnection(*conn, files, stats), boost::asio::detached);
  }
}

// The own server on a thread of its own, serving `files` until the object goes away.
class OwnServer {
 public:
  explicit OwnServer(std::map<std::string, std::string> files, bool retry = false,
                     ConnectionConfig config = {})
      : files_(std::move(files)) {
    MakeLocalhostCertificate(dir_);
    auto pc = LoopbackUdp(ioc_.get_executor());
    port_ = pc->LocalAddr().Port();
    server_ =
        Server::Listen(pc, config, Connection::ServerTls{LoadCredential(dir_), {"h3"}}, retry);
    boost::asio::co_spawn(ioc_, ServeAll(server_, &files_, &stats_), boost::asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~OwnServer() {
    boost::asio::co_spawn(ioc_, server_->Close(), boost::asio::detached);
    thread_.join();
  }
  uint16_t Port() const { return port_; }
  const nt::TempDir& Dir() const { return dir_; }
  uint64_t KeyUpdates() const { return stats_.key_updates; }
  uint64_t PathChanges() const { return stats_.path_changes; }
  size_t PacketSize() const { return stats_.packet_size; }
  uint64_t Resumed() const { return stats_.resumed; }
  uint64_t EarlyRequests() const { return stats_.early_requests; }
  uint64_t Echoed() const { return stats_.echoed; }

 private:
  ServedStats stats_;
  nt::TempDir dir_{"nv-quic-server"};
  std::map<std::string, std::string> files_;
  boost::asio::io_context ioc_;
  std::shared_ptr<Server> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::string RandomBytes(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  std::mt19937 rng(seed);
  for (auto& c : data)
    c = static_cast<char>(rng());
  return data;
}

// Runs gtlsclient to the end (or kills it after the limit); returns whether it exited.
bool RunClient(std::vector<std::string> argv, const std::string& log) {
  nt::PeerProcess client(std::move(argv), {.log_file = log, .env = {}});
  if (!client.Started()) return false;
  for (int i = 0; i < 300 && client.Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !client.Running();
}

struct ClientCase {
  const char* name;
  std::vector<std::string> client_args;
  size_t size;
  bool key_updates = false;
  bool moves = false;
  bool retry = false;  // the server validates addresses with a Retry
};

class GtlsClientDownload : public ::testing::TestWithParam<ClientCase> {};

TEST_P(GtlsClientDownload, FileArrivesByteExact) {
  if (nt::FindProgram("gtlsclient").empty()) GTEST_SKIP() << "gtlsclient not installed";
  const std::string file = RandomBytes(GetParam().size, 5);
  OwnServer server({{"/file.bin", file}}, GetParam().retry);
  nt::TempDir out("nv-quic-download");
  const std::string port = std::to_string(server.Port());
  std::vector<std::string> argv = {"gtlsclient", "-q", "--exit-on-all-streams-close",
                                   "--download=" + out.Path(), "--timeout=10s"};
  argv.insert(argv.end(), GetParam().client_args.begin(), GetParam().client_args.end());
  argv.insert(argv.end(), {"127.0.0.1", port, "https://localhost:" + port + "/file.bin"});
  ASSERT_TRUE(RunClient(argv, out.File("client.log")));
  const std::string got = out.Read("file.bin");
  const std::string log = out.Read("client.log");
  ASSERT_EQ(got.size(), file.size()) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_TRUE(got == file);
  EXPECT_EQ(server.KeyUpdates() > 0, GetParam().key_updates);
  EXPECT_EQ(server.PathChanges() > 0, GetParam().moves);
  // Path-MTU discovery reaches its ceiling on loopback during a download of a megabyte (under
  // loss all three probes of a size may be lost: then more than the start).
  if (GetParam().size >= (1 << 20)) {
    if (std::string(GetParam().name).find("Loss") == std::string::npos) {
      EXPECT_EQ(server.PacketSize(), 1452u);
    } else {
      EXPECT_GT(server.PacketSize(), 1280u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, GtlsClientDownload,
    ::testing::Values(
        ClientCase{"OnePacket", {}, 1000}, ClientCase{"TwoMegabytes", {}, 2 << 20},
        ClientCase{"AfterRetry", {}, 300000, false, false, true},
        // Only a ChaCha20 suite offered.
        ClientCase{"Chacha20",
                   {"--ciphers=NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+CHACHA20-POLY1305"},
                   300000},
        ClientCase{"FivePercentLoss", {"--tx-loss=0.05", "--rx-loss=0.05"}, 1 << 20},
        // The client moves to new keys, or to another address, before it asks for the file
        // (its timers would not fire while a fast download keeps it busy).
        ClientCase{"KeyUpdate", {"--key-update=1ms", "--delay-stream=200ms"}, 8 << 20, true},
        // Another local port on a spare connection ID ...
        ClientCase{
            "Migration", {"--change-local-addr=1ms", "--delay-stream=200ms"}, 8 << 20, false, true},
        // ... or keeps its connection ID as a NAT that rebinds it would.
        ClientCase{"NatRebinding",
                   {"--change-local-addr=1ms", "--nat-rebinding", "--delay-stream=200ms"},
                   8 << 20,
                   false,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// gtlsclient posts a file; the own server streams the request body back as it reads it (the
// response goes while the request still comes), so both bodies are streamed.
TEST(GtlsClientPost, BodyEchoedWhileItComes) {
  if (nt::FindProgram("gtlsclient").empty()) GTEST_SKIP() << "gtlsclient not installed";
  const std::string file = RandomBytes(8 << 20, 21);
  OwnServer server({});
  nt::TempDir out("nv-quic-post");
  out.Write("upload.bin", file);
  const std::string port = std::to_string(server.Port());
  ASSERT_TRUE(
      RunClient({"gtlsclient", "-q", "--exit-on-all-streams-close", "--download=" + out.Path(),
                 "--timeout=10s", "-m", "POST", "--data=" + out.File("upload.bin"), "127.0.0.1",
                 port, "https://localhost:" + port + "/echo"},
                out.File("client.log")));
  const std::string got = out.Read("echo");
  const std::string log = out.Read("client.log");
  EXPECT_EQ(server.Echoed(), file.size());
  ASSERT_EQ(got.size(), file.size()) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_TRUE(got == file);
}

// gtlsclient keeps the session and the server's transport parameters in files; its second run
// resumes and sends its request in 0-RTT, which the server takes because it enables early data.
TEST(GtlsClientResumption, SecondRunSendsRequestIn0Rtt) {
  if (nt::FindProgram("gtlsclient").empty()) GTEST_SKIP() << "gtlsclient not installed";
  const std::string file = RandomBytes(100000, 9);
  ConnectionConfig early;
  early.early_data = true;
  OwnServer server({{"/file.bin", file}}, false, early);
  nt::TempDir out("nv-quic-resume");
  const std::string port = std::to_string(server.Port());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "resuming run");
    std::remove(out.File("file.bin").c_str());
    const std::string log = "client" + std::to_string(run) + ".log";
    ASSERT_TRUE(RunClient(
        {"gtlsclient", "--exit-on-all-streams-close", "--download=" + out.Path(), "--timeout=10s",
         "--session-file=" + out.File("session"), "--tp-file=" + out.File("tp"), "127.0.0.1", port,
         "https://localhost:" + port + "/file.bin"},
        out.File(log)));
    const std::string client_log = out.Read(log);
    EXPECT_TRUE(out.Read("file.bin") == file) << client_log.substr(0, 4000);
    EXPECT_EQ(server.Resumed(), static_cast<uint64_t>(run));
    EXPECT_EQ(server.EarlyRequests(), static_cast<uint64_t>(run));
    EXPECT_EQ(client_log.find("Early data was rejected"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarsel::transport::quic::http3
