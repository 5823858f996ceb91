// Subscription downloads against nginx (and tinyproxy as the core's mixed port): what reaches
// the profile's file, and that every failure leaves the file and the record as they were.
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "app/profiles/official_profile.h"
#include "app/profiles/subscription_download.h"
#include "app/storage/storage_test_support.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::profiles {
namespace {

using storage::testing::LogCapture;
using storage::testing::readFile;
using namespace std::chrono_literals;

// 32 bytes for AES-256 and 16 for one block of IV. The downloader and the content store get the
// same key through SubscriptionCipher.
const QByteArray kPayloadKey = "0123456789abcdefghijklmnopqrstuv";
const QByteArray kIv = "fedcba9876543210";

// The subscription service's encrypted form, made by openssl: base64 of IV and cipher text.
QByteArray OpensslPayload(const QByteArray& plain) {
  // -K and -iv take hex digits. With both given, openssl writes the cipher text alone, so the IV
  // is put in front by hand.
  QProcess openssl;
  openssl.start("openssl", {"enc", "-aes-256-cbc", "-K", QString::fromLatin1(kPayloadKey.toHex()),
                            "-iv", QString::fromLatin1(kIv.toHex())});
  openssl.write(plain);
  // openssl enc reads to the end of its input; without this it would wait for more and never
  // finish.
  openssl.closeWriteChannel();
  EXPECT_TRUE(openssl.waitForFinished(10000));
  return (kIv + openssl.readAllStandardOutput()).toBase64();
}

// /r1 reaches /sub after five redirects (r2, r3, r4, r5, sub) and /r0 after six. /hop-other leads
// to the same server under the host name localhost. /identity, /signed and the subscribe address
// write request headers or the token into the body, so the text shown to the scripted core tells
// what arrived at the server.
const char* kLocations = R"(
location = /sub {
  add_header subscription-userinfo "upload=1; download=2; total=3; expire=4; junk;";
  add_header content-disposition "attachment; filename=plain.yaml; filename*=UTF-8''%E6%9C%BA%E5%9C%BA.yaml";
  return 200 "proxies: []\n";
}
location = /comma {
  add_header content-disposition "attachment; filename=\"a, b.yaml\"";
  return 200 "proxies: []\n";
}
location = /twice-userinfo {
  add_header subscription-userinfo "upload=1";
  add_header subscription-userinfo "upload=2";
  return 200 "proxies: []\n";
}
location = /twice-disposition {
  add_header content-disposition "attachment; filename=a.yaml";
  add_header content-disposition "attachment; filename=b.yaml";
  return 200 "proxies: []\n";
}
location = /identity { return 200 "signature: $http_x_signature\nclient: $http_x_client\n"; }
location = /hop-same { return 302 /identity; }
location = /hop-other { return 302 http://localhost:$server_port/identity; }
location = /empty { return 200 ""; }
location = /blank { return 200 "  \n\n"; }
location = /page { return 200 "<!DOCTYPE html><html><body>sign in</body></html>"; }
location = /missing { return 404; }
location = /broken-payload { return 200 "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo="; }
location = /api/v1/client/subscribe { return 200 "token: $arg_token\n"; }
location = /signed { return 200 "signed: $http_x_signed\nvia: $http_via\n"; }
location = /forbidden-page { return 403 "<html><body>blocked</body></html>"; }
location = /forbidden-json { default_type application/json; return 403 '{"message":"too old"}'; }
location = /r1 { return 302 /r2; }
location = /r2 { return 302 /r3; }
location = /r3 { return 302 /r4; }
location = /r4 { return 302 /r5; }
location = /r5 { return 302 /sub; }
location = /r0 { return 302 /r1; }
)";

// The core's check, scripted: its verdict, or no answer at all.
struct CheckDouble {
  runtime::Outcome outcome = runtime::Outcome::answered;
  std::string error;
  std::vector<std::string> checked;

  // The function refers back to this object, so a test may change outcome and error after the
  // downloader is built, and the double has to outlive each downloader it serves.
  ConfigCheck Check() {
    return std::make_shared<std::function<QCoro::Task<runtime::Timed<std::string>>(std::string)>>(
        [this](std::string text) -> QCoro::Task<runtime::Timed<std::string>> {
          // Recorded before the verdict and whatever the outcome, so an empty list proves that the
          // core was never asked.
          checked.push_back(text);
          co_return runtime::Timed<std::string>{outcome == runtime::Outcome::answered ? error : "",
                                                outcome, "scripted"};
        });
  }
};

// The panel's signed route, scripted: the candidates and a header that marks signed requests.
struct RouteDouble : OfficialRoute {
  bool active = true;
  bool tooOld = false;
  std::vector<RouteCandidate> list;

  bool isActive() const override { return active; }
  bool clientTooOld() const override { return tooOld; }
  std::vector<RouteCandidate> candidates() const override { return list; }
  QNetworkRequest signedRequest(const RouteCandidate& candidate,
                                const QString& token) const override {
    QNetworkRequest request(QUrl(candidate.base + candidate.path + "?token=" + token));
    // /signed echoes X-Signed; /identity echoes the other two, which the redirect test follows.
    request.setRawHeader("X-Signed", "yes");
    request.setRawHeader("X-Signature", "sig");
    request.setRawHeader("X-Client", "c");
    return request;
  }
};

template <class T>
QCoro::Task<QString> FailureOf(QCoro::Task<T> task) {
  // "succeeded" stands for a task that threw nothing, so an unexpected success shows up as a
  // mismatched message.
  try {
    co_await std::move(task);
    co_return QString("succeeded");
  } catch (const std::exception& failure) {
    co_return QString::fromUtf8(failure.what());
  }
}

class SubscriptionDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Ready()) << nginx_.ErrorLog();
    // Keeps a proxy set for the system or application out of these two; proxied_ gets its proxy in
    // the one test that turns the connection on.
    direct_.setProxy(QNetworkProxy::NoProxy);
    network_.setProxy(QNetworkProxy::NoProxy);
  }

  SubscriptionDownloader::Options Options() {
    SubscriptionDownloader::Options options;
    options.content = &content_;
    options.check = check_.Check();
    options.network = &network_;
    options.direct = &direct_;
    options.proxied = &proxied_;
    options.route = &route_;
    // Reads the member at the time of the call, not when the options are built.
    options.connectionOn = [this] { return connectionOn_; };
    options.userAgent = [] { return QStringLiteral("Nerovik/v1.2.3 drayl-desk Platform/windows"); };
    options.payloadCipher = shell::SubscriptionCipher(kPayloadKey);
    return options;
  }

  QString Url(const std::string& path) { return QString::fromStdString(nginx_.Url(path)); }

  records::Profile Own(const std::string& path, std::optional<std::string> label = std::nullopt) {
    records::Profile profile;
    profile.id = "p1";
    profile.label = std::move(label);
    profile.url = nginx_.Url(path);
    return profile;
  }

  // waitFor never returns from a task that throws: the failure is caught inside.
  static QCoro::Task<records::Profile> Succeeding(QCoro::Task<records::Profile> task) {
    try {
      co_return co_await std::move(task);
    } catch (const std::exception& failure) {
      // A non-fatal failure: the test is marked failed and goes on with an empty profile.
      ADD_FAILURE() << failure.what();
      co_return records::Profile{};
    }
  }
  records::Profile Update(SubscriptionDownloader& downloader, const records::Profile& profile) {
    return QCoro::waitFor(Succeeding(downloader.updateProfileFromUrl(profile)));
  }

  QString UpdateFailure(SubscriptionDownloader& downloader, const records::Profile& profile) {
    return QCoro::waitFor(FailureOf(downloader.updateProfileFromUrl(profile)));
  }

  int argc_ = 0;
  QCoreApplication app_{argc_, nullptr};
  // The directory exists before nginx_ takes its path as root and outlives the server, and a test
  // can add files to it after the server has started.
  testing::TempDir files_{"nv-subs"};
  testing::NginxServer nginx_{{.root = files_.Path(), .locations = kLocations}};
  QTemporaryDir home_;
  // The stores down to content_ are built from ones declared above them, so the order of these
  // members matters.
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  storage::ProfileVault vault_{credentials_};
  ProfileContent content_{home_.filePath("profiles"), vault_,
                          shell::SubscriptionCipher(kPayloadKey)};
  QNetworkAccessManager network_;
  QNetworkAccessManager direct_;
  QNetworkAccessManager proxied_;
  CheckDouble check_;
  RouteDouble route_;
  bool connectionOn_ = false;
};

TEST_F(SubscriptionDownloadTest, OwnAddressIsCheckedThenStoredSealedWithItsFigures) {
  SubscriptionDownloader downloader(Options());
  const auto updated = Update(downloader, Own("/sub"));
  // The answer ends in a line break; checkAnswer trims it off before the core sees the text.
  EXPECT_EQ(check_.checked, std::vector<std::string>{"proxies: []"});
  // No label of its own: the offered file name, the extended form first.
  EXPECT_EQ(updated.label, "机场.yaml");
  ASSERT_TRUE(updated.subscriptionInfo);
  EXPECT_EQ(updated.subscriptionInfo->upload, 1);
  EXPECT_EQ(updated.subscriptionInfo->expire, 4);
  EXPECT_TRUE(updated.lastUpdateDate);
  EXPECT_TRUE(readFile(content_.filePath(updated)).startsWith("NVV1."));
  EXPECT_EQ(QCoro::waitFor(content_.readText(updated)), "proxies: []");

  // Only web addresses are fetched.
  for (const char* url : {"ftp://127.0.0.1/sub", "file:///etc/passwd", "http:///sub"}) {
    auto elsewhere = Own("/sub");
    elsewhere.url = url;
    EXPECT_EQ(UpdateFailure(downloader, elsewhere), "not an http or https address") << url;
  }

  // One header whose value holds a comma is not a repeat.
  EXPECT_EQ(Update(downloader, Own("/comma")).label, "a, b.yaml");

  // A label of its own stays; five redirects are followed.
  EXPECT_EQ(Update(downloader, Own("/r1", "Mine")).label, "Mine");
  // The sixth redirect is not followed, so its 302 itself becomes the answer and is refused as a
  // status.
  EXPECT_TRUE(UpdateFailure(downloader, Own("/r0")).startsWith("status 302"));
}

TEST_F(SubscriptionDownloadTest, AnEncryptedSubscriptionIsStoredAsDownloadedAndCheckedDecrypted) {
  const QByteArray payload = OpensslPayload("mixed-port: 7890\nproxies: []\n");
  files_.Write("encrypted", payload.toStdString());
  SubscriptionDownloader downloader(Options());
  const auto updated = Update(downloader, Own("/encrypted"));
  // The trailing line break stays: on the encrypted path the decrypted text is passed to the core
  // untrimmed.
  EXPECT_EQ(check_.checked, std::vector<std::string>{"mixed-port: 7890\nproxies: []\n"});
  // nginx serves this one from its root without a content-disposition header, so the label falls
  // back to the id.
  EXPECT_EQ(updated.label, "p1");
  // Opening the vault's layer brings back the base64 as the server sent it: the file holds the
  // payload still encrypted, not the text that was checked.
  EXPECT_EQ(vault_.open(QString::fromUtf8(readFile(content_.filePath(updated)))),
            QString::fromLatin1(payload));
}

TEST_F(SubscriptionDownloadTest, EveryFailureLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string path;
    runtime::Outcome outcome;
    std::string coreError;
    const char* message;
  };
  using runtime::Outcome;
  // The cases fail at different steps: the status in the request, repeated headers before the
  // check starts, empty, page and payload before the core is asked, and refused, silent and lost
  // at the core's verdict.
  const Case cases[] = {
      {"empty", "/empty", Outcome::answered, "", "订阅返回内容为空，请稍后重试"},
      {"blank", "/blank", Outcome::answered, "", "订阅返回内容为空，请稍后重试"},
      {"web page", "/page", Outcome::answered, "",
       "订阅地址返回了网页内容，请重新登录后再刷新订阅"},
      {"status", "/missing", Outcome::answered, "", "status 404 Not Found"},
      {"payload", "/broken-payload", Outcome::answered, "",
       "订阅数据解密失败，请刷新订阅或联系客服"},
      {"refused", "/sub", Outcome::answered, "yaml: line 1: bad",
       "订阅配置校验失败: yaml: line 1: bad"},
      {"core silent", "/sub", Outcome::timedOut, "", "订阅配置校验失败: 核心没有响应"},
      {"core lost", "/sub", Outcome::lost, "", "订阅配置校验失败: 核心没有响应"},
      {"repeated usage", "/twice-userinfo", Outcome::answered, "",
       "the answer has more than one \"subscription-userinfo\" header"},
      {"repeated file name", "/twice-disposition", Outcome::answered, "",
       "the answer has more than one \"content-disposition\" header"},
  };
  SubscriptionDownloader downloader(Options());
  auto kept = Own("/sub", "Kept");
  // Gives the file content that none of the cases serves, so a write by a failing update would
  // show.
  kept = content_.save(kept, "proxies: [old]\n");
  const QByteArray before = readFile(content_.filePath(kept));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check_.outcome = c.outcome;
    check_.error = c.coreError;
    // Keeps id and label and swaps the address only, so a write would land in the kept file.
    auto profile = kept;
    profile.url = nginx_.Url(c.path);
    EXPECT_EQ(UpdateFailure(downloader, profile), QString::fromUtf8(c.message));
    EXPECT_EQ(readFile(content_.filePath(kept)), before);
  }
}

TEST_F(SubscriptionDownloadTest, BodiesOverTheBoundAreRefusedWithoutKeepingThem) {
  // "#" and 65,535 letters make exactly 65,536 bytes, the bound set below; the second file is one
  // byte longer. Neither has blanks at its ends, so trimming does not change the checked size.
  files_.Write("exact", "#" + std::string(64 * 1024 - 1, 'a'));
  files_.Write("over", "#" + std::string(64 * 1024, 'a'));
  auto options = Options();
  options.ownLimits.maxBodyBytes = 64 * 1024;
  SubscriptionDownloader downloader(options);
  Update(downloader, Own("/exact"));
  EXPECT_EQ(check_.checked.back().size(), 64u * 1024);
  EXPECT_EQ(UpdateFailure(downloader, Own("/over")), "answer too large");
}

TEST_F(SubscriptionDownloadTest, OverTlsTheServerIsCheckedAndItsHeadersReadAsSent) {
  // A certificate for the address 127.0.0.1 only.
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-days", "1", "-subj", "/CN=nv-subs-test", "-addext",
                            "subjectAltName=IP:127.0.0.1", "-keyout",
                            QString::fromStdString(files_.File("key.pem")), "-out",
                            QString::fromStdString(files_.File("cert.pem"))});
  ASSERT_TRUE(openssl.waitForFinished(20000));
  testing::NginxServer tls{{.root = files_.Path(),
                            .locations = kLocations,
                            .certificate = files_.File("cert.pem"),
                            .key = files_.File("key.pem")}};
  ASSERT_TRUE(tls.Ready()) << tls.ErrorLog();
  SubscriptionDownloader downloader(Options());
  auto profile = Own("/sub");
  const auto at = [&](const char* path) {
    return "https://127.0.0.1:" + std::to_string(tls.TlsPort()) + path;
  };

  // Not trusted yet: nothing is downloaded.
  profile.url = at("/sub");
  // The text of a TLS failure depends on the backend, so the comparison is only against success.
  EXPECT_NE(UpdateFailure(downloader, profile), "succeeded");
  EXPECT_TRUE(check_.checked.empty());

  // The default configuration belongs to the whole process and applies to requests that carry none
  // of their own, so the same downloader trusts the server from here on. It is put back at the end
  // to keep the extra CA out of later tests.
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(QString::fromStdString(files_.File("cert.pem")));
  QSslConfiguration::setDefaultConfiguration(trusting);
  EXPECT_EQ(Update(downloader, profile).label, "机场.yaml");
  EXPECT_EQ(check_.checked, std::vector<std::string>{"proxies: []"});
  profile.url = at("/twice-userinfo");
  EXPECT_EQ(UpdateFailure(downloader, profile),
            "the answer has more than one \"subscription-userinfo\" header");
  QSslConfiguration::setDefaultConfiguration(before);
}

// A server that takes connections and never says anything.
class SilentServer {
 public:
  SilentServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // Taken off the queue and kept open: a closed connection would be an error at once instead
      // of silence. The sockets are children of server_, which deletes them.
      while (auto* socket = server_.nextPendingConnection())
        held_.push_back(socket);
    });
  }
  quint16 port() const { return server_.serverPort(); }

 private:
  QTcpServer server_;
  std::vector<QTcpSocket*> held_;
};

TEST_F(SubscriptionDownloadTest, AStalledServerTimesOutInTheStepWhereItStalls) {
  SilentServer silent;
  auto options = Options();
  // Both limits are equal, so only the message tells which step ran out.
  options.ownLimits.connect = 300ms;
  options.ownLimits.receive = 300ms;
  SubscriptionDownloader downloader(options);
  auto profile = Own("/sub");
  // Plain HTTP: the request is sent, then no answer comes.
  profile.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/sub";
  EXPECT_EQ(UpdateFailure(downloader, profile), "receive timed out");
  // TLS: the handshake never ends, so the request is never on its way.
  profile.url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/sub";
  EXPECT_EQ(UpdateFailure(downloader, profile), "connection timed out");
  EXPECT_TRUE(check_.checked.empty());
}

TEST_F(SubscriptionDownloadTest, ThePanelAddressIsStoredWithoutItsTokenAndDownloadedWithIt) {
  SubscriptionDownloader downloader(Options());
  // The blanks are trimmed off, then + and / are percent-encoded: the server gets tok%2Ben%2F1.
  // nginx's $arg_token shows the value as it stood in the address, without decoding.
  downloader.setToken(" tok+en/1 ");
  auto profile = Own("/api/v1/client/subscribe?token=old");
  profile.url = withoutSubscriptionToken(profile.url);
  ASSERT_EQ(profile.url.find("token"), std::string::npos);
  const auto updated = Update(downloader, profile);
  EXPECT_EQ(check_.checked, std::vector<std::string>{"token: tok%2Ben%2F1"});
  EXPECT_EQ(updated.url, profile.url);

  // An address with a token of its own (another panel's) keeps it.
  check_.checked.clear();
  Update(downloader, Own("/api/v1/client/subscribe?token=theirs"));
  EXPECT_EQ(check_.checked, std::vector<std::string>{"token: theirs"});
}

class OfficialDownloadTest : public SubscriptionDownloadTest {
 protected:
  records::Profile Official() {
    records::Profile profile = newOfficialProfile(kOfficialUrl, std::chrono::hours(24));
    // Clears whatever label the new profile came with, so the fallback to the id is tested.
    profile.label = std::nullopt;
    return profile;
  }
  RouteCandidate At(const std::string& path) { return {Url(""), QString::fromStdString(path)}; }
  RouteCandidate Closed() {
    // Nothing listens on a port that was just reported free, so the connection is refused.
    return {"http://127.0.0.1:" + QString::number(testing::FreePort()), "/signed"};
  }
};

TEST_F(OfficialDownloadTest, UnusableAddressesAreSkippedUntilOneServes) {
  LogCapture log;
  // The connection is off, so each address gets one attempt through direct_: refused, a 403 page,
  // a 200 page that is HTML, then an answer that serves. The log lines below follow that order.
  route_.list = {Closed(), At("/forbidden-page"), At("/page"), At("/signed")};
  SubscriptionDownloader downloader(Options());
  downloader.setToken("t1");
  const auto updated = QCoro::waitFor(Succeeding(downloader.updateProfileFromUrl(Official())));
  // The signed request went straight to nginx, so via is blank, and trimming takes its trailing
  // space.
  EXPECT_EQ(check_.checked, std::vector<std::string>{"signed: yes\nvia:"});
  EXPECT_EQ(updated.label, updated.id);
  EXPECT_EQ(log.lines.mid(0, 3), (QStringList{"official: address 1 failed (connection error)",
                                              "official: address 2 unusable (403)",
                                              "official: address 3 unusable (200)"}));
  ASSERT_EQ(log.lines.size(), 4);
  EXPECT_TRUE(log.lines[3].startsWith("official: subscription fetched ("));
  EXPECT_FALSE(log.lines.join("\n").contains("127.0.0.1")) << "no address in the log";
}

TEST_F(OfficialDownloadTest, ARepeatedUsageHeaderFailsTheDownload) {
  // /signed would serve, but the exception from the first address leaves the search instead of
  // skipping to it.
  route_.list = {At("/twice-userinfo"), At("/signed")};
  SubscriptionDownloader downloader(Options());
  downloader.setToken("t1");
  EXPECT_EQ(QCoro::waitFor(FailureOf(downloader.updateProfileFromUrl(Official()))),
            "the answer has more than one \"subscription-userinfo\" header");
  EXPECT_TRUE(check_.checked.empty());
}

TEST_F(OfficialDownloadTest, ARedirectToAnotherHostLeavesTheSignedHeadersBehind) {
  struct Case {
    const char* path;
    const char* arrived;
  };
  // Both end at /identity on the same server. The second goes through localhost, which counts as
  // another host, and arrives with both headers blank. The space after "signature:" remains
  // because trimming works only at the ends of the text.
  const Case cases[] = {
      {"/hop-same", "signature: sig\nclient: c"},
      {"/hop-other", "signature: \nclient:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    check_.checked.clear();
    route_.list = {At(c.path)};
    SubscriptionDownloader downloader(Options());
    downloader.setToken("t1");
    QCoro::waitFor(Succeeding(downloader.updateProfileFromUrl(Official())));
    EXPECT_EQ(check_.checked, std::vector<std::string>{c.arrived});
  }
}

TEST_F(OfficialDownloadTest, RefusalsStopAtOnceAndOtherFailuresHaveTheirKind) {
  struct Case {
    const char* name;
    bool active, tooOld;
    QString token;
    std::vector<RouteCandidate> candidates;
    OfficialFailure kind;
    const char* message;
  };
  // The first three cases list an address that would serve, so their refusal is not for lack of
  // one. The last mixes no connection, an empty 200 and a 404, which all end as unreachable.
  const Case cases[] = {
      {"not active",
       false,
       false,
       "t",
       {At("/signed")},
       OfficialFailure::notConfigured,
       "订阅服务暂时不可用，请稍后重试"},
      {"too old", true, true, "t", {At("/signed")}, OfficialFailure::rejected, "请更新客户端"},
      {"no token",
       true,
       false,
       "  ",
       {At("/signed")},
       OfficialFailure::noToken,
       "未获取到订阅凭证，请重新登录"},
      {"no address",
       true,
       false,
       "t",
       {},
       OfficialFailure::notConfigured,
       "订阅服务暂时不可用，请稍后重试"},
      {"json 403",
       true,
       false,
       "t",
       {At("/forbidden-json"), At("/signed")},
       OfficialFailure::rejected,
       "请更新客户端"},
      {"none usable",
       true,
       false,
       "t",
       {Closed(), At("/empty"), At("/missing")},
       OfficialFailure::unreachable,
       "所有订阅地址都连不上，请检查网络后重试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route_.active = c.active;
    route_.tooOld = c.tooOld;
    route_.list = c.candidates;
    SubscriptionDownloader downloader(Options());
    downloader.setToken(c.token);
    // Lets other exceptions through, and gives nothing when the fetch succeeds. For the JSON 403
    // this would catch a search that went on to /signed, since that one succeeds.
    auto failing = [](SubscriptionDownloader& d) -> QCoro::Task<std::optional<OfficialFailure>> {
      try {
        co_await d.fetchOfficial();
      } catch (const OfficialSubscriptionError& error) {
        co_return error.kind();
      }
      co_return std::nullopt;
    };
    EXPECT_EQ(QCoro::waitFor(failing(downloader)), c.kind);
    // A second full fetch, because the kind and the message are read from separate runs.
    EXPECT_EQ(QCoro::waitFor(FailureOf(downloader.fetchOfficial())), QString::fromUtf8(c.message));
  }
  EXPECT_TRUE(check_.checked.empty())
      << "the JSON refusal must not fall through to the next address";
}

TEST_F(OfficialDownloadTest, WhileConnectedTheCoresPortIsTriedFirst) {
  testing::TempDir conf{"nv-tinyproxy"};
  const uint16_t port = testing::FreePort();
  // tinyproxy adds a Via header with this name to what it forwards, and /signed writes that header
  // into its answer, so the checked text tells which way the request went.
  conf.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                   "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
                                   "ViaProxyName \"mixed\"\nLogLevel Error\n");
  testing::PeerProcess tinyproxy({"tinyproxy", "-d", "-c", conf.File("tinyproxy.conf")});
  ASSERT_TRUE(tinyproxy.WaitListening(port));
  proxied_.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port));
  route_.list = {At("/signed")};
  // With the connection on, the proxy serves and direct_ is not needed; with it off, proxied_ is
  // not used although its proxy is still set.
  for (bool on : {true, false}) {
    connectionOn_ = on;
    check_.checked.clear();
    SubscriptionDownloader downloader(Options());
    downloader.setToken("t1");
    QCoro::waitFor(Succeeding(downloader.updateProfileFromUrl(Official())));
    ASSERT_EQ(check_.checked.size(), 1u);
    EXPECT_EQ(QString::fromStdString(check_.checked[0]).contains("mixed"), on) << check_.checked[0];
  }
}

}  // namespace
}  // namespace nerovik::profiles
