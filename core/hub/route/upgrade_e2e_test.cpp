// The real NerovikCore, run from a copy in a temporary folder, upgrades itself from releases
// that nginx serves over TLS with a certificate of a test CA (standing in for the built-in
// bundle), signed with a key of the test's own; and downloads its web UI from nginx.
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/test_client.h"
#include "hub/route/e2e_client_for_test.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tarsel::hub::route {
namespace {

namespace fs = std::filesystem;
using bridge::testing::Json;
using bridge::testing::RequestLine;
using nerovik::testing::FreePort;
using nerovik::testing::NginxServer;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;
using nerovik::testing::WaitTcpListening;
using testing::Answer;
using testing::Curl;

constexpr int64_t kPackageCap = 33554432;
const std::string kPackageBase = "tarsel-linux-amd64-v1";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Message(const Answer& a) {
  const Json j = Json::parse(a.body, nullptr, false);
  return j.is_object() && j.contains("message") ? j["message"].get<std::string>() : a.body;
}

// A core started from `exe` with the port of a bridge listener it dials, given extra
// environment entries; the listener stays open so that a restarted core dials it again.
class CopiedCore {
 public:
  CopiedCore(const std::string& exe, const std::vector<std::string>& extra_env) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = exe;
    char* argv[] = {path.data(), port.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    bridge_ = Accept();
  }
  ~CopiedCore() {
    for (int fd : {bridge_, redialled_})
      if (fd >= 0) close(fd);
    close(listener_);
    if (pid_ > 0) {
      for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        usleep(10000);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, WNOHANG);
    }
  }

  int Accept() {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, 10000) > 0 ? accept(listener_, nullptr, nullptr) : -1;
  }
  bool Connected() const { return bridge_ >= 0; }
  // Initialises the engine with `home` and applies `config` (replies are not awaited).
  bool Apply(const std::string& home, const Json& config) {
    const std::string lines = RequestLine("1", "initDrayl", Json{{"home-dir", home}}.dump()) +
                              RequestLine("2", "setupConfig", Json{{"config", config}}.dump());
    return send(bridge_, lines.data(), lines.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(lines.size());
  }
  // The exit status of the first process, waited for up to ten seconds; -1 while it runs.
  int ExitStatus() {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      usleep(10000);
    }
    return -1;
  }
  // After a restart: the new process dials the bridge listener again.
  bool Redialled() {
    redialled_ = Accept();
    return redialled_ >= 0;
  }

 private:
  int listener_ = -1;
  int bridge_ = -1;
  int redialled_ = -1;
  pid_t pid_ = -1;
};

class UpgradeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef NV_TEST_SEAMS
    // Without the seams the core ignores the test's release server and keys and would reach
    // for the real release host, which these tests must never dial.
    GTEST_SKIP() << "this build has no test seams (NV_TEST_SEAMS off): the updater cannot be "
                    "pointed at the test's release server";
#endif
    // A test CA, a server certificate for 127.0.0.1, and the signing key of the releases.
    Shell("cd '" + pki_.Path() +
          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
          "-subj /CN=updater-test-ca -keyout ca.key -out ca.crt 2>/dev/null && "
          "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
          "-keyout srv.key -out srv.csr 2>/dev/null && "
          "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
          "openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 "
          "-extfile ext.cnf -out srv.crt 2>/dev/null && "
          "openssl genpkey -algorithm ed25519 -out sign.key");
    public_key_ = Shell("openssl pkey -in '" + pki_.File("sign.key") +
                        "' -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(public_key_.size(), 64u) << public_key_;
    nginx_.emplace(nerovik::testing::NginxOptions{
        .root = web_.Path(), .certificate = pki_.File("srv.crt"), .key = pki_.File("srv.key")});
    ASSERT_TRUE(nginx_->Ready()) << nginx_->ErrorLog();

    exe_ = bin_.File("NerovikCore");
    fs::copy_file(NEROVIK_CORE_PATH, exe_);
    fs::permissions(exe_, fs::perms(0755));
    // A static debug build carries some 200 MB of debug information, which would take its
    // package past the cap; the program runs the same without it.
    if (fs::file_size(exe_) > static_cast<uintmax_t>(kPackageCap) / 2)
      Shell("strip --strip-debug '" + exe_ + "'");
    original_ = ReadAll(exe_);
    // The new release: the same program with bytes of its own at the end, which it ignores.
    release_ = original_ + std::string("\nrelease 1.10.1\n");
  }

  std::string Release(const std::string& file) const {
    return web_.File("rel/releases/latest/download/" + file);
  }
  void PublishVersion(const std::string& version) {
    WriteAll(Release("version.txt"), version + "\n");
  }
  // A zip of the executable entry holding `bytes`, signed unless `sign_instead` names other bytes
  // to sign.
  void PublishPackage(const std::string& version, const std::string& bytes,
                      const std::string* sign_instead = nullptr) {
    const std::string zip = Release(kPackageBase + "-" + version + ".zip");
    WriteAll(pki_.File("entry"), bytes);
    Shell(
        "python3 -c \"import zipfile,sys; "
        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,compresslevel=1); "
        "z.write(sys.argv[2], sys.argv[3]); z.close()\" '" +
        zip + "' '" + pki_.File("entry") + "' '" + kPackageBase + "'");
    std::string signed_file = zip;
    if (sign_instead != nullptr) {
      signed_file = pki_.File("other");
      WriteAll(signed_file, *sign_instead);
    }
    Shell("openssl pkeyutl -sign -rawin -inkey '" + pki_.File("sign.key") + "' -in '" +
          signed_file + "' -out '" + zip + ".sig'");
  }

  std::vector<std::string> Seams() const {
    return {"NV_TEST_RELEASE_URL=https://127.0.0.1:" + std::to_string(nginx_->TlsPort()) + "/rel",
            "NV_TEST_ZERO_TRUST_BUNDLE=" + pki_.File("ca.crt"),
            "NV_TEST_UPDATE_PUBLIC_KEY=" + public_key_};
  }
  // Starts the copied core with the controller on a port of its own.
  std::unique_ptr<CopiedCore> Start(std::vector<std::string> extra_env = {},
                                    const Json& more = Json::object()) {
    for (const std::string& e : Seams())
      extra_env.push_back(e);
    auto core = std::make_unique<CopiedCore>(exe_, extra_env);
    EXPECT_TRUE(core->Connected());
    Json config = {{"external-controller", "127.0.0.1:" + std::to_string(ctl_)},
                   {"rule", Json::array({"MATCH,DIRECT"})}};
    config.update(more);
    EXPECT_TRUE(core->Apply(home_.Path(), config));
    EXPECT_TRUE(WaitTcpListening(ctl_));
    return core;
  }
  Answer Post(const std::string& path) {
    return Curl(dir_, "-X POST 'http://127.0.0.1:" + std::to_string(ctl_) + path + "'");
  }
  Answer Get(const std::string& path) {
    return Curl(dir_, "'http://127.0.0.1:" + std::to_string(ctl_) + path + "'");
  }
  bool Exists(const std::string& name) const {
    return fs::exists(bin_.File(name));
  }

  TempDir pki_{"upgrade-pki"};
  TempDir web_{"upgrade-web"};
  TempDir bin_{"upgrade-bin"};
  TempDir home_{"upgrade-home"};
  TempDir dir_{"upgrade-e2e"};
  std::optional<NginxServer> nginx_;
  uint16_t ctl_ = FreePort();
  std::string public_key_;
  std::string exe_;
  std::string original_;
  std::string release_;
};

TEST_F(UpgradeE2E, RefusedUpgradesLeaveTheExecutableAlone) {
  auto core = Start();
  PublishVersion("1.10.0");
  // Only "true" itself forces.
  for (const std::string query : {"", "?force=TRUE", "?force=1", "?channel=beta"}) {
    const Answer a = Post("/upgrade" + query);
    EXPECT_EQ(a.status, 500) << query;
    EXPECT_EQ(Message(a), "update error: already using latest version 1.10.0") << query;
  }
  const std::string other = "not the package";
  PublishPackage("1.10.0", release_, &other);
  EXPECT_EQ(Message(Post("/upgrade?force=true")), "downloading: signature mismatch");

  PublishVersion("1.10.1");
  // The cap counts the package's bytes as they come.
  WriteAll(Release(kPackageBase + "-1.10.1.zip"), std::string(kPackageCap, 'x'));
  Answer a = Post("/upgrade");
  EXPECT_EQ(Message(a), "downloading: attempted to read more than 33554432 bytes");

  PublishPackage("1.10.1", release_, &other);
  a = Post("/upgrade");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(Message(a), "downloading: signature mismatch");

  // A folder left by a killed run fails one run, which removes it; the next gets past it.
  fs::create_directory(bin_.File("oskel-update"));
  a = Post("/upgrade");
  EXPECT_EQ(Message(a).rfind("downloading: mkdir error: ", 0), 0u) << a.body;
  a = Post("/upgrade");
  EXPECT_EQ(Message(a), "downloading: signature mismatch");

  // Signed packages whose first entry is not the executable.
  const std::string zip = Release(kPackageBase + "-1.10.1.zip");
  const struct {
    std::string entries, message_start;
  } wrong_first[] = {
      {"'bin/' 'bin/x=1'", "unpacking: .zip unpack failed: the target file is a directory"},
      {"'other-name*=1'", "replacing: open " + bin_.File("oskel-update/" + kPackageBase)},
  };
  for (const auto& c : wrong_first) {
    Shell("python3 '" NV_MAKE_ARCHIVE "' '" + zip + "' zip " + c.entries +
          " && openssl pkeyutl "
          "-sign -rawin -inkey '" +
          pki_.File("sign.key") + "' -in '" + zip + "' -out '" + zip + ".sig'");
    EXPECT_EQ(Message(Post("/upgrade")).rfind(c.message_start, 0), 0u) << c.entries;
  }

  EXPECT_TRUE(ReadAll(exe_) == original_) << "executable content differs";
  EXPECT_FALSE(Exists("oskel-backup"));
  EXPECT_FALSE(Exists("oskel-update"));
  EXPECT_EQ(Get("/version").status, 200);
}

TEST_F(UpgradeE2E, SignedReleaseReplacesTheExecutableAndTheNewCoreDialsBack) {
  auto core = Start();
  PublishVersion("1.10.1");
  PublishPackage("1.10.1", release_);
  const Answer a = Post("/upgrade");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(core->ExitStatus(), 0);
  EXPECT_TRUE(core->Redialled());
  EXPECT_TRUE(ReadAll(exe_) == release_) << "executable content differs";
  EXPECT_TRUE(ReadAll(bin_.File("oskel-backup/NerovikCore")) == original_)
      << "executable content differs";
  struct stat st {};
  ::stat(exe_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(Exists("oskel-update"));
}

// A signed release that does not start: the restart puts the backup back and starts that.
TEST_F(UpgradeE2E, AReleaseThatCannotStartGivesWayToTheBackup) {
  auto core = Start();
  PublishVersion("1.10.1");
  PublishPackage("1.10.1", std::string("\x7f"
                                       "ELF but not a program"));
  const Answer a = Post("/upgrade");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(core->ExitStatus(), 0);
  EXPECT_TRUE(core->Redialled());
  EXPECT_TRUE(ReadAll(exe_) == original_) << "executable content differs";
}

TEST_F(UpgradeE2E, AFailedReplaceRestoresTheBackupAndTheCoreKeepsServing) {
  auto core = Start({"NV_TEST_FAIL_MOVE_ONTO=" + exe_});
  PublishVersion("1.10.1");
  PublishPackage("1.10.1", release_);
  const Answer a = Post("/upgrade");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(Message(a).rfind("replacing: ", 0), 0u) << a.body;
  EXPECT_TRUE(ReadAll(exe_) == original_) << "executable content differs";
  EXPECT_EQ(Get("/version").status, 200);
  EXPECT_EQ(core->ExitStatus(), -1);
}

TEST_F(UpgradeE2E, ACoreStartedByTheHelperDoesNotReplaceItself) {
  auto core = Start({"NEROVIK_CORE_UNDER_HELPER=1"});
  PublishVersion("1.10.1");
  PublishPackage("1.10.1", release_);
  const Answer a = Post("/upgrade");
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(Message(a).find("helper service"), std::string::npos) << a.body;
  EXPECT_TRUE(ReadAll(exe_) == original_) << "executable content differs";
  // The geodata update has nothing to do without rules that use geodata.
  EXPECT_EQ(Post("/upgrade/geo").status, 204);
  EXPECT_EQ(Post("/configs/geo").status, 204);
}

TEST_F(UpgradeE2E, TheWebUIIsDownloadedAtApplyAndOnRequest) {
  auto publish = [&](const std::string& page) {
    Shell("python3 '" NV_MAKE_ARCHIVE "' '" + web_.File("dist.zip") +
          "' zip 'dist/' 'dist/index.html=" + page + "'");
  };
  publish("first");
  auto core = Start({}, {{"external-ui", "ui"}, {"external-ui-url", nginx_->Url("/dist.zip")}});
  // The controller answers before the apply's download has ended.
  std::string page;
  for (int i = 0; i < 100 && (page = Get("/ui/").body) != "first"; ++i)
    usleep(100000);
  EXPECT_EQ(page, "first");
  publish("second");
  const Answer a = Post("/upgrade/ui");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Get("/ui/").body, "second");
  // A 404 page is no archive: the UI stays.
  fs::remove(web_.File("dist.zip"));
  EXPECT_EQ(Message(Post("/upgrade/ui")), "can't download file: 404 Not Found");
  EXPECT_EQ(Get("/ui/").body, "second");
}

}  // namespace
}  // namespace tarsel::hub::route
