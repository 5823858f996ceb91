#include "app/shell/classify_error.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/shell/app_errors.h"
#include "app/shell/app_log.h"
#include "app/shell/error_actions.h"
#include "app/shell/error_card.h"
#include "app/shell/error_registry.h"
#include "app/shell/subscription_cipher.h"
#include "app/shell/ui_language.h"
#include "app/shell/windows_shell.h"
#include "platform/urlopener/fake_windows_shell.h"

namespace nerovik::shell {
namespace {

using A = NvErrorAction;

// Sets the interface language for one test and puts Chinese back afterwards.
struct Language {
  explicit Language(const char* code) { setUiLanguage(code); }
  ~Language() { setUiLanguage("zh"); }
};

// Collects the app-log lines while it lives.
struct LogLines {
  LogLines() {
    AppLog::setEntrySink([this](const records::Log& entry) { lines.push_back(entry.payload); });
  }
  ~LogLines() { AppLog::setEntrySink({}); }
  std::vector<std::string> lines;
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

TEST(ClassifyErrorTest, KindsByTypeWordsAndStage) {
  Language chinese("zh");
  struct Case {
    const char* name;
    std::shared_ptr<std::exception> error;  // null: `text` is the error
    const char* text;
    NvErrorStage stage;
    ErrorInfo expected;
  };
  auto kind = [](NvErrorKind k) { return ErrorInfo::forKind(k); };
  auto finished = [](const char* text) { return ErrorInfo::finishedText(Text(text)); };
  using S = NvErrorStage;
  using K = NvErrorKind;
  const QString chinese80 = QString(79, u'x') + Text("错");
  const Case cases[] = {
      {"panel 401", std::make_shared<PanelApiException>("whatever", 401), "", S::load,
       kind(K::sessionExpired)},
      {"panel 503", std::make_shared<PanelApiException>("busy", 503), "", S::load,
       kind(K::panelServer)},
      {"panel 404 keeps its text", std::make_shared<PanelApiException>("Order not found", 404), "",
       S::payment, finished("Order not found")},
      {"panel 404 with a listed word",
       std::make_shared<PanelApiException>("request timed out", 404), "", S::load,
       kind(K::timeout)},
      {"official subscription text",
       std::make_shared<OfficialSubscriptionException>("Your plan has no lines"), "", S::generic,
       finished("Your plan has no lines")},
      {"http connection time-out",
       std::make_shared<HttpClientException>(HttpFailureType::connectionTimeout, std::nullopt, ""),
       "", S::load, kind(K::timeout)},
      {"http receive time-out",
       std::make_shared<HttpClientException>(HttpFailureType::receiveTimeout, std::nullopt, "x"),
       "", S::load, kind(K::timeout)},
      {"http bad certificate",
       std::make_shared<HttpClientException>(HttpFailureType::badCertificate, std::nullopt, ""), "",
       S::load, kind(K::tls)},
      {"http 403", std::make_shared<HttpClientException>(HttpFailureType::badResponse, 403, ""), "",
       S::load, kind(K::sessionExpired)},
      {"http 502", std::make_shared<HttpClientException>(HttpFailureType::badResponse, 502, ""), "",
       S::load, kind(K::panelServer)},
      {"http 404 falls to the stage",
       std::make_shared<HttpClientException>(HttpFailureType::badResponse, 404, "Not Found"), "",
       S::load, ErrorInfo::forStage(S::load)},
      {"http connection error refused",
       std::make_shared<HttpClientException>(HttpFailureType::connectionError, std::nullopt, "",
                                             "Connection refused"),
       "", S::load, kind(K::network)},
      {"platform time-out", std::make_shared<PlatformException>(PlatformFailure::timeout, "x"), "",
       S::generic, kind(K::timeout)},
      {"platform tls", std::make_shared<PlatformException>(PlatformFailure::tls, "x"), "",
       S::generic, kind(K::tls)},
      {"platform socket", std::make_shared<PlatformException>(PlatformFailure::socket, "x"), "",
       S::generic, kind(K::network)},
      {"platform socket with a dns text",
       std::make_shared<PlatformException>(PlatformFailure::socket, "Failed host lookup: 'a.b'"),
       "", S::generic, kind(K::dns)},
      {"payload that does not decrypt", std::make_shared<FormatError>(kPayloadDecryptFailed), "",
       S::subscription, kind(K::subscriptionDecrypt)},
      {"Exception: prefix removed", nullptr, "Exception: Connection refused", S::generic,
       kind(K::network)},
      {"gateway timeout is a time-out", nullptr, "HTTP 504 Gateway TIMEOUT", S::load,
       kind(K::timeout)},
      {"bad gateway", nullptr, "502 Bad Gateway", S::load, kind(K::panelServer)},
      {"helper anywhere", nullptr, "the HeLpEr did not answer", S::connect, kind(K::helperService)},
      {"port in use first", nullptr, "bind: address already in use (tls listener)", S::connect,
       kind(K::portInUse)},
      {"tls before time-out", nullptr, "TLS handshake timed out", S::load, kind(K::tls)},
      {"status 401 text", nullptr, "request failed: status 401", S::load, kind(K::sessionExpired)},
      {"chinese word", nullptr, "网络不可用", S::load, kind(K::network)},
      {"short chinese text", nullptr, "套餐已过期，请续费", S::load,
       finished("套餐已过期，请续费")},
      {"80 characters with chinese", nullptr, nullptr, S::load, ErrorInfo::finishedText(chinese80)},
      {"81 characters with chinese", nullptr, nullptr, S::load, ErrorInfo::forStage(S::load)},
      {"unknown generic", nullptr, "segfault in widget", S::generic, kind(K::unknown)},
      {"unknown connect", nullptr, "segfault in widget", S::connect, kind(K::coreStart)},
      {"unknown subscription", nullptr, "", S::subscription, ErrorInfo::forStage(S::subscription)},
      {"unknown payment", nullptr, "oops", S::payment, ErrorInfo::forStage(S::payment)},
  };
  for (const auto& c : cases) {
    QString text = c.text ? Text(c.text) : chinese80;
    if (!c.text && std::string_view(c.name).starts_with("81")) text = "y" + chinese80;
    const ErrorInfo got =
        c.error ? classifyError(*c.error, c.stage, false) : classifyError(text, c.stage, false);
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.title.toStdString();
  }
}

TEST(ClassifyErrorTest, MessagesInBothLanguages) {
  const PanelApiException expired("x", 401);
  {
    Language chinese("zh");
    EXPECT_EQ(classifyError(expired, NvErrorStage::load, false).message(),
              Text("登录已失效，请重新登录"));
    EXPECT_TRUE(classifyError(expired, NvErrorStage::load, false).actions.empty());
  }
  {
    Language english("en_US");
    EXPECT_EQ(classifyError(expired, NvErrorStage::load, false).message(),
              "Your session has expired. Please sign in again");
    EXPECT_EQ(classifyError("Order not found", NvErrorStage::load, false).message(),
              "Failed to load. Check your network and retry");
  }
}

TEST(ClassifyErrorTest, RawTextAndLogLine) {
  const HttpClientException http(HttpFailureType::badResponse, 502, "Bad Gateway", "upstream");
  EXPECT_EQ(errorRawText(http),
            "HttpClientException(badResponse): status 502: Bad Gateway: upstream");
  EXPECT_EQ(errorRawText(HttpClientException(HttpFailureType::cancel, std::nullopt, "")),
            "HttpClientException(cancel)");
  EXPECT_EQ(errorRawText(std::runtime_error("  FormatException: bad  ")), "Formatbad");
  EXPECT_EQ(errorRawText(QString("Exception: a Exception: b")), "a Exception: b");

  LogLines log;
  classifyError("connect failed token=abc", NvErrorStage::connect);
  classifyError("not logged", NvErrorStage::connect, false);
  classifyError("", NvErrorStage::connect);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "[Nerovik] error (connect): connect failed token=***");
}

TEST(ErrorRegistryTest, KeepsTheSixteenNewest) {
  const ErrorInfo info = ErrorInfo::forKind(NvErrorKind::dns);
  for (int i = 0; i < 16; ++i)
    ErrorRegistry::remember("registry " + QString::number(i), info);
  ErrorRegistry::remember("registry 0", info);  // the first becomes the newest again
  ErrorRegistry::remember("registry 16", info);
  EXPECT_TRUE(ErrorRegistry::lookup("registry 0"));
  EXPECT_FALSE(ErrorRegistry::lookup("registry 1"));
  EXPECT_EQ(ErrorRegistry::lookup("registry 2"), info);
  ErrorRegistry::remember("registry 17", info);
  EXPECT_FALSE(ErrorRegistry::lookup("registry 2"));
}

TEST(ErrorRegistryTest, UserTextsAreRememberedPanelTextsAreNot) {
  Language chinese("zh");
  LogLines log;
  const QString message = userErrorText(PlatformException(PlatformFailure::socket, "reset"));
  EXPECT_EQ(message, Text("网络连接失败，请检查网络是否可用后重试"));
  EXPECT_EQ(ErrorRegistry::lookup(message), ErrorInfo::forKind(NvErrorKind::network));
  EXPECT_EQ(log.lines.size(), 1u);

  EXPECT_EQ(errorText(PanelApiException("余额不足 unremembered", 402)),
            Text("余额不足 unremembered"));
  EXPECT_FALSE(ErrorRegistry::lookup(Text("余额不足 unremembered")));
  EXPECT_EQ(log.lines.size(), 1u);

  const ErrorInfo info = ErrorInfo::forKind(NvErrorKind::coreStart);
  const QString formatted = info.remember([](const QString& m) { return "start: " + m; });
  EXPECT_EQ(ErrorRegistry::lookup(formatted), info);
}

class FakeHost final : public ErrorActionHost {
 public:
  explicit FakeHost(bool support) : support_(support) {}
  bool canContactSupport() const override { return support_; }
  void contactSupport() override { ran.push_back("support"); }
  void switchToLinesTab() override { ran.push_back("lines"); }
  std::vector<std::string> ran;

 private:
  bool support_;
};

std::vector<A> ActionsOf(const ErrorCard& card) {
  std::vector<A> actions;
  for (const auto& button : card.buttons())
    actions.push_back(button.action);
  return actions;
}

TEST(ErrorCardTest, OffersWhatTheHostAllows) {
  Language chinese("zh");
  FakeHost withSupport(true);
  FakeHost withoutSupport(false);
  const ErrorInfo core = ErrorInfo::forKind(NvErrorKind::coreStart);
  EXPECT_EQ(availableActions(withSupport, core, true),
            (std::vector{A::retry, A::switchLine, A::contactSupport}));
  EXPECT_EQ(availableActions(withoutSupport, core, false), std::vector{A::retry});

  const PanelApiException busy("busy", 500);
  EXPECT_EQ(ActionsOf(ErrorCard(withSupport, busy, {})),
            (std::vector{A::retry, A::contactSupport}));
  EXPECT_EQ(ActionsOf(ErrorCard(withoutSupport, busy, {})), std::vector{A::retry});
  // Nothing to offer, or a forgotten message: retry alone.
  EXPECT_EQ(ActionsOf(ErrorCard(withSupport, PanelApiException("x", 401), {})),
            std::vector{A::retry});
  EXPECT_EQ(ActionsOf(ErrorCard(withSupport, QString("never remembered"), {})),
            std::vector{A::retry});

  const QString remembered = ErrorRegistry::remember("card message", core);
  const ErrorCard card(withSupport, remembered, {});
  ASSERT_EQ(card.buttons().size(), 2u);
  EXPECT_EQ(card.buttons()[0].label, Text("重试"));
  EXPECT_EQ(card.buttons()[0].icon, "sync");
  EXPECT_EQ(card.buttons()[1].label, Text("联系客服"));
  EXPECT_EQ(card.buttons()[1].icon, "support_agent");

  Language english("en");
  const ErrorCard lines(withSupport, remembered, {}, true);
  EXPECT_EQ(lines.buttons()[1].label, "Switch line");
  EXPECT_EQ(lines.buttons()[1].icon, "alt_route");
}

TEST(ErrorCardTest, TapsRunTheActions) {
  FakeHost host(true);
  int retries = 0;
  const ErrorCard card(
      host, ErrorRegistry::remember("tap message", ErrorInfo::forKind(NvErrorKind::coreStart)),
      [&retries] { ++retries; }, true);
  for (const auto& button : card.buttons())
    card.tap(button.action);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(host.ran, (std::vector<std::string>{"lines", "support"}));
}

TEST(ErrorActionsTest, ContactSupportNeedsChatOrAWebPage) {
  struct Case {
    SupportChannels channels;
    bool canContact;
  };
  const Case cases[] = {
      {{"https://chat.example", "token", ""}, true},
      {{"https://chat.example", "", ""}, false},
      {{"", "token", "https://help.example/faq"}, true},
      {{"", "", "HTTP://help.example"}, true},
      {{"", "", "ftp://help.example"}, false},
      {{"", "", "https:///no-host"}, false},
      {{"", "", "help.example"}, false},
      {{"", "", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canContactSupport(c.channels), c.canContact) << c.channels.supportUrl.toStdString();
  }
  EXPECT_FALSE(isHttpUrlWithHost(std::nullopt));
}

TEST(WindowsShellTest, OpenWithExplorerLogsTheShellResult) {
  LogLines log;
  platform::urlopener::FakeWindowsShell refused(true, 32);
  platform::urlopener::FakeWindowsShell accepted(true, 33);
  EXPECT_FALSE(openWithExplorer("https://help.example/a", refused));
  EXPECT_TRUE(openWithExplorer("https://help.example/a?ticket=secret#part", accepted));
  EXPECT_FALSE(openWithExplorer("https://help.example/\"&calc", accepted));
  EXPECT_EQ(accepted.explorerArguments,
            std::vector<std::string>{"https://help.example/a?ticket=secret#part"});
  ASSERT_EQ(log.lines.size(), 3u);
  // The query and the fragment stay out of the log.
  EXPECT_EQ(log.lines[1], "[Nerovik] windows explorer open: https://help.example/a resultCode:33");
}

}  // namespace
}  // namespace nerovik::shell
