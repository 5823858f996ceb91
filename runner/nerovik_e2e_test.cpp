// A new user's whole way through the real `Nerovik` window, driven with real input events
// (xdotool on Xvfb) inside a network namespace with only loopback: a fresh home, the settings of
// a first start, the stand-in panel, two lines (ss-server, microsocks), a site (nginx) and the
// fixture payment gateway. The window probe of non-release builds (NEROVIK_WINDOW_PROBE) tells
// where the items are and what the window shows; every click and key goes through the X server.
// Each step saves a picture into the build's e2e-screenshots folder; a step that does not
// happen fails the test, and the following steps still run where they can.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/panel/config_signer_test_support.h"
#include "support/fake_panel.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;
using nerovik::testing::NetNamespace;
using nerovik::testing::PeerProcess;

bool waitUntil(const std::function<bool()>& done, int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    QThread::msleep(100);
  }
  return done();
}

// The real X server the window draws on, on a display it picks.
class VirtualScreen {
 public:
  VirtualScreen() {
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!xvfb_.waitForStarted(5000) || !xvfb_.waitForReadyRead(10000)) return;
    display_ = ":" + QString::fromLatin1(xvfb_.readAllStandardOutput().trimmed());
  }
  ~VirtualScreen() {
    xvfb_.kill();
    xvfb_.waitForFinished(5000);
  }
  const QString& display() const { return display_; }

 private:
  QProcess xvfb_;
  QString display_;
};

// Real input through the X server.
bool xdotool(const QStringList& args) {
  return QProcess::execute("xdotool", args) == 0;
}

// The window probe's client: where items are, what is shown, a picture of the window.
class Probe {
 public:
  explicit Probe(QString socket) : path_(std::move(socket)) {}

  QJsonObject ask(const QJsonObject& request) {
    if (socket_.state() != QLocalSocket::ConnectedState) {
      socket_.connectToServer(path_);
      if (!socket_.waitForConnected(1000)) return {};
    }
    socket_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket_.waitForBytesWritten(2000);
    while (!socket_.canReadLine())
      if (!socket_.waitForReadyRead(10'000)) return {};
    return QJsonDocument::fromJson(socket_.readLine()).object();
  }

  // The centres of the shown items with that object name or exact text.
  QJsonArray named(const QString& name) { return find({{"name", name}}); }
  // The input of the named field.
  QJsonArray input(const QString& field) { return find({{"name", field}, {"part", "input"}}); }
  QJsonArray withText(const QString& text) { return find({{"text", text}}); }
  QStringList texts() {
    QStringList all;
    for (const QJsonValue& text : ask({{"texts", true}})["texts"].toArray())
      all.append(text.toString());
    return all;
  }
  // Each shown text with where it is in the window.
  std::vector<std::pair<QString, QRect>> placedTexts() {
    const QJsonObject answer = ask({{"texts", true}});
    const QJsonArray texts = answer["texts"].toArray();
    const QJsonArray places = answer["places"].toArray();
    std::vector<std::pair<QString, QRect>> placed;
    for (qsizetype i = 0; i < texts.size() && i < places.size(); ++i) {
      const QJsonObject at = places[i].toObject();
      placed.emplace_back(texts[i].toString(),
                          QRectF(at["left"].toDouble(), at["top"].toDouble(),
                                 at["width"].toDouble(), at["height"].toDouble())
                              .toAlignedRect());
    }
    return placed;
  }
  bool shot(const QString& path) { return ask({{"shot", path}})["saved"].toBool(); }
  QJsonValue question(const QString& name) { return ask({{"ask", name}})["value"]; }

 private:
  QJsonArray find(const QJsonObject& wanted) { return ask({{"find", wanted}})["found"].toArray(); }

  QString path_;
  QLocalSocket socket_;
};

bool click(const QJsonValue& place) {
  const QJsonObject at = place.toObject();
  if (at.isEmpty()) return false;
  return xdotool({"mousemove", "--sync", QString::number(at["x"].toInt()),
                  QString::number(at["y"].toInt()), "click", "1"});
}

// Rates shown as "↓ 1.9 MB/s" and the like, in bytes per second.
std::vector<double> shownRates(const QStringList& texts) {
  static const QRegularExpression rate(QStringLiteral("([0-9]+(?:\\.[0-9]+)?) ?(B|KB|MB|GB)/s"));
  std::vector<double> rates;
  for (const QString& text : texts) {
    const auto match = rate.match(text);
    if (!match.hasMatch()) continue;
    const QString unit = match.captured(2);
    const double scale = unit == "GB"   ? 1 << 30
                         : unit == "MB" ? 1 << 20
                         : unit == "KB" ? 1 << 10
                                        : 1;
    rates.push_back(match.captured(1).toDouble() * scale);
  }
  return rates;
}

bool hasChinese(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  return false;
}

// The mean brightness of a picture, 0 (black) to 255.
double brightness(const QString& path) {
  const QImage image(path);
  if (image.isNull()) return -1;
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) {
      sum += qGray(image.pixel(x, y));
      ++count;
    }
  }
  return count ? sum / count : -1;
}

class NerovikE2ETest : public ::testing::Test {
 protected:
  static constexpr int kMixedPort = 7890;  // the settings of a first start
  static constexpr double kDownloadRate = 2 * 1024 * 1024;

  void SetUp() override {
#ifndef NV_TEST_SEAMS
    // A release build reads neither the development panel nor the window probe from the
    // environment, so the window could reach no stand-in panel and show the suite nothing.
    GTEST_SKIP() << "this build has no test seams (NV_TEST_SEAMS off): the window cannot be "
                    "pointed at the stand-in panel";
#endif
    if (const std::string why = NetNamespace::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (nerovik::testing::FindProgram("Xvfb").empty() ||
        nerovik::testing::FindProgram("xdotool").empty())
      GTEST_SKIP() << "Xvfb or xdotool is missing (packages xvfb, xdotool)";
    QDir(kShots).removeRecursively();  // only this run's pictures
    QDir().mkpath(kShots);
  }

  // Saves the window as "<nn>-<name>.png"; the step fails the test when it did not happen.
  void step(const char* name, const std::function<bool()>& body) {
    const bool happened = body();
    char file[160];
    std::snprintf(file, sizeof file, "%s/%02d-%s.png", kShots, ++steps_, name);
    probe_->shot(QString::fromLatin1(file));
    if (!happened) ADD_FAILURE() << "step did not happen: " << name;
    std::fprintf(stderr, "e2e step %-28s %s\n", name, happened ? "ok" : "FAILED");
  }

  // Clicks the last shown item with one of the texts (the topmost, for a dialog over a page).
  bool clickText(const QStringList& texts, int limitMs = 10'000) {
    QJsonValue place;
    const bool found = waitUntil(
        [&] {
          for (const QString& text : texts) {
            const QJsonArray matches = probe_->withText(text);
            if (!matches.isEmpty()) {
              place = matches.last();
              return true;
            }
          }
          return false;
        },
        limitMs);
    return found && click(place);
  }
  bool clickNamed(const QString& name, int limitMs = 10'000) {
    QJsonArray matches;
    const bool found =
        waitUntil([&] { return !(matches = probe_->named(name)).isEmpty(); }, limitMs);
    return found && click(matches.first());
  }
  bool shows(const QStringList& texts, int limitMs) {
    return waitUntil(
        [&] {
          const QStringList shown = probe_->texts();
          for (const QString& text : texts)
            if (shown.contains(text)) return true;
          return false;
        },
        limitMs);
  }
  bool showsNamed(const QString& name, int limitMs) {
    return waitUntil([&] { return !probe_->named(name).isEmpty(); }, limitMs);
  }
  // Scrolls the page under (x, y) down until one of the texts shows.
  bool scrollTo(const QStringList& texts, int x, int y) {
    for (int turn = 0; turn < 12; ++turn) {
      if (shows(texts, 300)) return true;
      xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "--repeat",
               "3", "5"});
    }
    return shows(texts, 1000);
  }
  bool typeInto(const QString& field, const QString& text) {
    const QJsonArray input = probe_->input(field);
    return !input.isEmpty() && click(input.first()) && xdotool({"type", "--delay", "20", text});
  }
  int panelRequests(const std::string& path) {
    int count = 0;
    for (const auto& request : Json::parse(panel_->Requests()))
      if (request["path"] == path) ++count;
    return count;
  }

  static constexpr const char* kShots = NEROVIK_E2E_SHOTS;
  int steps_ = 0;
  std::unique_ptr<nerovik::testing::FakePanel> panel_;
  std::unique_ptr<Probe> probe_;
};

TEST_F(NerovikE2ETest, ANewUserSignsInConnectsBuysAndSignsOutInTheRealWindow) {
  NetNamespace ns("e2e-window");
  NetNamespace::Entered inside(ns);  // before anything starts: every peer and the app inside
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);

  VirtualScreen screen;
  ASSERT_FALSE(screen.display().isEmpty()) << "Xvfb did not start";
  qputenv("DISPLAY", screen.display().toUtf8());

  // The site, with a page and a file for the metered download.
  nerovik::testing::TempDir site("nv-e2e-site");
  site.Write("page.txt", "reached through the window's line");
  site.Write("big.bin", std::string(12 * 1024 * 1024, 'x'));
  nerovik::testing::NginxOptions siteOptions;
  siteOptions.root = site.Path();
  // The site sends the metered download at a set rate, as a far server would: a reader slowed
  // on loopback instead lets the core hand the whole file to the kernel's socket buffers in its
  // first second, and the rate shown then is rightly near zero.
  siteOptions.locations = "location = /big.bin { limit_rate 2m; }";
  nerovik::testing::NginxServer nginx(siteOptions);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  // The lines' servers.
  const std::uint16_t socksPort = nerovik::testing::FreePort();
  nerovik::testing::PeerOptions socksLog;
  socksLog.log_file = site.File("microsocks.log");
  // Line-buffered, so its log shows each connection at once: the proof of the line picked.
  PeerProcess microsocks(
      {"stdbuf", "-oL", "microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)},
      socksLog);
  ASSERT_TRUE(microsocks.WaitListening(socksPort));
  const std::uint16_t ssPort = nerovik::testing::FreePort();
  nerovik::testing::PeerOptions ssLog;
  ssLog.log_file = site.File("ss-server.log");
  PeerProcess ssServer({"ss-server", "-v", "-s", "127.0.0.1", "-p", std::to_string(ssPort), "-k",
                        "e2e-password", "-m", "chacha20-ietf-poly1305"},
                       ssLog);
  ASSERT_TRUE(ssServer.WaitListening(ssPort));

  // The fixture payment gateway.
  const std::uint16_t gatewayPort = nerovik::testing::FreePort();
  PeerProcess gateway({"/usr/bin/python3", GATEWAY_FIXTURE_DIR "/gateway.py", "--port",
                       std::to_string(gatewayPort)});
  ASSERT_TRUE(gateway.WaitListening(gatewayPort));

  // The panel: a signed bootstrap configuration, an account with a plan, its subscription, the
  // shop and the notices.
  panel_ = std::make_unique<nerovik::testing::FakePanel>(FAKE_PANEL_SCRIPT);
  ASSERT_TRUE(panel_->Ready());
  const std::string base = panel_->BaseUrl();
  nerovik::panel::testing::ConfigSigner signer;
  panel_->Script(
      "/app.json",
      Json::array({{{"body", signer.signConfig({{"api_base", {base}}}).dump()}}}).dump());
  const Json subscription = {{"plan_id", 7},
                             {"plan", {{"id", 7}, {"name", "Standard"}}},
                             {"email", "new@example.com"},
                             {"token", "e2e-token"},
                             {"subscribe_url", base + "/api/v1/client/subscribe?token=e2e-token"},
                             {"expired_at", 1900000000},
                             {"transfer_enable", 214748364800LL},
                             {"u", 0},
                             {"d", 0}};
  panel_->AddAccount(Json{
      {"email", "new@example.com"},
      {"password", "new user password"},
      {"info",
       {{"email", "new@example.com"},
        {"uuid", "u-new"},
        {"plan_id", 7},
        {"expired_at", 1900000000},
        {"balance", 0}}},
      {"subscribe",
       subscription}}.dump());
  const std::string yaml =
      "proxies:\n"
      "  - {name: Shadowsocks line, type: ss, server: 127.0.0.1, port: " +
      std::to_string(ssPort) +
      ", cipher: chacha20-ietf-poly1305, password: e2e-password}\n"
      "  - {name: SOCKS line, type: socks5, server: 127.0.0.1, port: " +
      std::to_string(socksPort) +
      "}\n"
      "proxy-groups:\n"
      "  - {name: Proxy, type: select, proxies: [Shadowsocks line, SOCKS line]}\n"
      "rules:\n"
      "  - GEOSITE,private,DIRECT\n"
      "  - MATCH,Proxy\n";
  panel_->Script(
      "/api/v1/client/subscribe",
      Json::array({{{"body", yaml},
                    {"headers",
                     {{"Content-Type", "text/yaml"},
                      {"subscription-userinfo", "upload=0; download=0; total=214748364800"}}}}})
          .dump());
  panel_->Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
      {"id": 7, "name": "Standard", "show": 1, "renew": 1, "month_price": 1500,
       "year_price": 15000, "transfer_enable": 200, "content": "Three regions."}]}}])");
  panel_->Script("/api/v1/user/order/fetch", R"([{"body": {"data": []}}])");
  panel_->Script("/api/v1/user/notice/fetch", R"([{"body": {"data": []}}])");
  panel_->Script("/api/v1/user/order/getPaymentMethod",
                 R"([{"body": {"data": [{"id": 3, "name": "WeChat", "payment": "W"}]}}])");
  panel_->Script("/api/v1/user/order/save", R"([{"body": {"data": "T100"}}])");
  panel_->Script("/api/v1/user/order/detail", R"([{"body": {"data": {"trade_no": "T100",
      "plan_id": 7, "period": "month_price", "status": 0, "total_amount": 1500,
      "created_at": 1700000000}}}])");
  panel_->Script("/api/v1/user/order/checkout",
                 R"([{"body": {"type": 1, "data": "http://127.0.0.1:)" +
                     std::to_string(gatewayPort) + R"(/chain/2?m=E2E1"}}])");
  panel_->Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");

  // The real program with a fresh home, pointed at the panel.
  nerovik::testing::TempDir home("nv-e2e-home");
  const QString probeSocket = QString::fromStdString(home.File("probe.socket"));
  QProcess nerovik;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.Path()));
  env.insert("XDG_DATA_HOME", QString::fromStdString(home.File("data")));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.File("config")));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.Path()));
  env.insert("TMPDIR", QString::fromStdString(home.Path()));
  env.insert("LANG", "zh_CN.UTF-8");
  env.insert("LC_ALL", "zh_CN.UTF-8");
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QT_QUICK_BACKEND", "software");
  env.insert("NEROVIK_DEV_BOOTSTRAP_URL", QString::fromStdString(base + "/app.json"));
  env.insert("NEROVIK_DEV_BOOTSTRAP_KEY", signer.publicKey());
  env.insert("NEROVIK_DEV_PAY_GATEWAY", QStringLiteral("127.0.0.1:%1").arg(gatewayPort));
  env.insert("NEROVIK_WINDOW_PROBE", probeSocket);
  // The run ends with work still waiting, which the leak checker would count; the app's parts
  // are leak-checked by their own tests.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS").isEmpty()
                                 ? QStringLiteral("detect_leaks=0")
                                 : env.value("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0"));
  nerovik.setProcessEnvironment(env);
  nerovik.setStandardOutputFile(QString::fromStdString(home.File("nerovik.log")));
  nerovik.setStandardErrorFile(QString::fromStdString(home.File("nerovik.log")), QIODevice::Append);
  nerovik.start(NEROVIK_EXE, {});
  ASSERT_TRUE(nerovik.waitForStarted(5000));
  probe_ = std::make_unique<Probe>(probeSocket);

  // Without a window manager the keyboard goes where the X server's focus is set.
  step("window-opens", [&] {
    return showsNamed("signInEmail", 90'000) &&
           xdotool({"windowfocus", "--sync",
                    QString::number(probe_->question("windowId").toInteger())});
  });
  step("data-providers-wired", [&] {
    const QJsonValue unwired = probe_->question("unwiredProviders");
    return unwired.isArray() && unwired.toArray().isEmpty();
  });

  step("sign-in", [&] {
    return typeInto("signInEmail", "new@example.com") &&
           typeInto("signInPassword", "new user password") && clickNamed("signInButton") &&
           showsNamed("homePage", 30'000);
  });

  // Imported with the settings of a first start: the geodata came with the app.
  step("subscription-imports", [&] {
    const bool imported = waitUntil(
        [&] { return !QDir(QString::fromStdString(home.File("data/Nerovik/profiles"))).isEmpty(); },
        60'000);
    return imported &&
           QFile::exists(QString::fromStdString(home.File("data/Nerovik/GeoSite.dat"))) &&
           probe_->named("subscriptionErrorStrip").isEmpty();
  });

  step("lines-listed", [&] {
    return clickText({"线路", "Lines"}) &&
           waitUntil([&] { return probe_->named("lineRow").size() >= 2; }, 30'000) &&
           shows({"Shadowsocks line"}, 5000) && shows({"SOCKS line"}, 5000);
  });

  // Connected at once after the pick: the core carries the traffic on the line the window shows.
  step("line-picked", [&] { return clickText({"SOCKS line"}) && shows({"SOCKS line"}, 5000); });

  step("connect", [&] {
    return clickText({"首页", "Home"}) && clickNamed("connectButton") &&
           shows({"已连接", "Connected"}, 30'000) &&
           waitUntil([&] { return nerovik::testing::WaitTcpListening(kMixedPort); }, 30'000);
  });

  step("curl-through-the-line", [&] {
    const std::string page = nerovik::testing::Shell(
        "curl -s --max-time 10 -x http://127.0.0.1:" + std::to_string(kMixedPort) + " " +
        nginx.Url("/page.txt"));
    const bool throughTheLine =
        site.Read("microsocks.log").find(":" + std::to_string(nginx.Port())) != std::string::npos;
    EXPECT_EQ(page, "reached through the window's line");
    EXPECT_TRUE(throughTheLine) << "microsocks:\n"
                                << site.Read("microsocks.log") << "\nss-server:\n"
                                << site.Read("ss-server.log");
    return page == "reached through the window's line" && throughTheLine;
  });

  // A download at a known rate (the site's); 3 s in, Home shows it within 20 %.
  step("meter-shows-the-rate", [&] {
    PeerProcess download({"curl", "-s", "-o", "/dev/null", "-x",
                          "http://127.0.0.1:" + std::to_string(kMixedPort), nginx.Url("/big.bin")});
    QThread::sleep(3);
    bool within = false;
    waitUntil(
        [&] {
          for (double rate : shownRates(probe_->texts()))
            within = within || std::abs(rate - kDownloadRate) <= 0.2 * kDownloadRate;
          return within;
        },
        2000);
    return within;
  });

  step("plans-from-the-panel", [&] {
    return clickText({"套餐", "Plans"}) && shows({"Standard"}, 15'000) &&
           panelRequests("/api/v1/user/plan/fetch") > 0;
  });

  step("buy", [&] {
    return clickText({"购买", "Buy"}) && clickText({"下单", "Place order"}) &&
           showsNamed("method_3", 15'000);
  });

  // The code the gateway's page holds, drawn where a phone can read it.
  step("pay", [&] {
    if (!clickNamed("method_3") || !clickText({"去付款", "Pay"}) ||
        !showsNamed("payCodeBox", 20'000))
      return false;
    const QString picture = QString::fromLatin1(kShots) + "/pay-code.png";
    return waitUntil(
        [&] {
          probe_->shot(picture);
          return nerovik::testing::Shell("zbarimg --raw -q '" + picture.toStdString() + "'") ==
                 "weixin://wxpay/bizpayurl?pr=WXPAGE1\n";
        },
        20'000);
  });

  step("activation", [&] {
    panel_->Script("/api/v1/user/order/check", R"([{"body": {"data": 3}}])");
    return shows({"Standard套餐已生效", "Standard plan is active"}, 20'000) &&
           clickText({"回到首页", "Back to home"}) && showsNamed("homePage", 5000);
  });

  step("notices", [&] {
    panel_->Script("/api/v1/user/notice/fetch", R"([{"body": {"data": [{"id": 1,
        "title": "Maintenance tonight", "content": "The lines rest from 2 to 3.",
        "show": 1, "created_at": 1700000000, "updated_at": 1700000000}]}}])");
    return clickText({"公告", "Notices"}) && shows({"Maintenance tonight"}, 15'000);
  });

  step("me", [&] {
    return clickNamed("userCard") && showsNamed("mePage", 5000) &&
           shows({"new@example.com"}, 10'000);
  });

  // English from the Me page: no text of the window stays Chinese.
  step("language-switches-live", [&] {
    const QJsonArray page = probe_->named("mePage");
    const QJsonObject centre = page.isEmpty() ? QJsonObject() : page.first().toObject();
    if (!scrollTo({"English"}, centre["x"].toInt(), centre["y"].toInt())) return false;
    const QString before = QString::fromLatin1(kShots) + "/language-before.png";
    const QString after = QString::fromLatin1(kShots) + "/language-after.png";
    std::vector<std::pair<QString, QRect>> chineseBefore;
    for (const auto& [text, rect] : probe_->placedTexts())
      if (hasChinese(text) && text != "中文") chineseBefore.emplace_back(text, rect);
    probe_->shot(before);
    if (!clickText({"English"})) return false;
    QStringList stillChinese;
    waitUntil(
        [&] {
          stillChinese.clear();
          for (const QString& text : probe_->texts())
            if (hasChinese(text) && text != "中文") stillChinese.append(text);
          return stillChinese.isEmpty();
        },
        5000);
    EXPECT_TRUE(stillChinese.isEmpty()) << stillChinese.join(" | ").toStdString();
    // A text whose item changed but whose pixels did not is still drawn in Chinese (a picture
    // of it kept from before).
    probe_->shot(after);
    const QImage was(before);
    const QImage is(after);
    QStringList stillDrawn;
    for (const auto& [text, rect] : chineseBefore)
      if (!was.isNull() && was.copy(rect) == is.copy(rect)) stillDrawn.append(text);
    EXPECT_TRUE(stillDrawn.isEmpty())
        << "still drawn as before: " << stillDrawn.join(" | ").toStdString();
    return stillChinese.isEmpty() && stillDrawn.isEmpty() && shows({"Language"}, 1000);
  });

  step("theme-switches-live", [&] {
    const QString before = QString::fromLatin1(kShots) + "/theme-before.png";
    const QString after = QString::fromLatin1(kShots) + "/theme-after.png";
    probe_->shot(before);
    if (!clickText({"Dark", "深色"})) return false;
    QThread::msleep(800);
    probe_->shot(after);
    return brightness(after) >= 0 && brightness(after) < brightness(before) - 40;
  });

  step("sign-out", [&] {
    const QJsonArray page = probe_->named("mePage");
    const QJsonObject centre = page.isEmpty() ? QJsonObject() : page.first().toObject();
    if (!scrollTo({"Sign out", "退出登录"}, centre["x"].toInt(), centre["y"].toInt()) ||
        !clickText({"Sign out", "退出登录"}))
      return false;
    // A confirmation, when asked, has the same words on its button.
    if (!showsNamed("signInEmail", 3000)) clickText({"Sign out", "退出登录"}, 2000);
    return showsNamed("signInEmail", 15'000);
  });

  nerovik.terminate();
  if (!nerovik.waitForFinished(15'000)) nerovik.kill();
  nerovik.waitForFinished(5000);
  if (HasFailure()) {
    QFile log(QString::fromStdString(home.File("nerovik.log")));
    if (log.open(QIODevice::ReadOnly))
      std::fprintf(stderr, "--- the app's output (tail) ---\n%s\n",
                   log.readAll().right(6000).constData());
  }
}

}  // namespace
