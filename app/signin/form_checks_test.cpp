/*
 * Pins down the form checks as tables of inputs and expected messages, along with the edges where
 * a result flips: 7 and 8 characters, 72 and 75 bytes, a listed domain and its subdomain. Message
 * texts are compared literally, so rewording one in the checks means changing it here as well. The
 * tests share the interface language, which the Language guard sets and puts back.
 */
#include "app/signin/form_checks.h"

#include <gtest/gtest.h>

#include "app/shell/ui_language.h"

namespace nerovik::signin {
namespace {

// Sets the interface language for one test and back to Chinese afterwards.
class Language {
 public:
  // The language is process-wide state, so a guard has to live exactly as long as the checks that
  // need it. The destructor sets "zh" outright and does not restore an earlier value, so guards do
  // not nest.
  explicit Language(const char* code) { shell::setUiLanguage(code); }
  ~Language() { shell::setUiLanguage("zh"); }
};

const QString kTwentyFourHan = QString(24, QChar(0x5BC6));  // 3 UTF-8 bytes each: 72
const QString kTwentyFiveHan = QString(25, QChar(0x5BC6));  // 75

TEST(FormChecksTest, EmailShapeIsCheckedOnTheTrimmedAddress) {
  struct Case {
    const char* email;
    bool valid;
  };
  // The first two rows differ only in outer blanks, which trimming removes. The others each break
  // one part of the pattern: the dot, the ban on inner blanks, the single "@", or the name before
  // it.
  const Case cases[] = {
      {"user@example.com", true},
      {"  user@example.com \n", true},
      {"user@example", false},       // no dot after the "@"
      {"us er@example.com", false},  // a blank inside
      {"a@b@example.com", false},
      {"@example.com", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isValidEmail(QString::fromUtf8(c.email)), c.valid) << c.email;
  // A wide space is a blank too.
  EXPECT_FALSE(isValidEmail(QStringLiteral("us\u3000er@example.com")));
}

TEST(FormChecksTest, SignInNeedsAnAddressAndAnyPasswordAsTyped) {
  Language english("en");
  // The password is filled in here, so only the address can be the cause of the message.
  EXPECT_EQ(signInProblem("nope", "x"), "Please enter a valid email address");
  EXPECT_EQ(signInProblem("a@b.test", ""), "Please enter your password");
  EXPECT_EQ(signInProblem("a@b.test", "   "), std::nullopt);  // blanks are a password
}

TEST(FormChecksTest, InviteCodeComesOutOfAPastedLink) {
  struct Case {
    const char* typed;
    const char* field;
  };
  // The rows cover each way out of the function. "AB12" leaves at the first test, since it has no
  // "code=". "  code=AB12" gets past that test but finds no parameter, so it must come back with
  // its blanks. In "A%E4%B8%AD" three escapes form one character, which shows that the bytes are
  // decoded together as UTF-8.
  const Case cases[] = {
      {"AB12", "AB12"},
      {"https://site.test/#/register?code=AB12", "AB12"},
      {"  https://site.test/register?lang=en&code=AB12&x=1  ", "AB12"},
      {"https://site.test/?code=A%2FB", "A/B"},  // a decoded slash stays
      {"https://site.test/?code=A%E4%B8%AD", "A中"},
      {"https://site.test/?code=A%zz", "A%zz"},  // undecodable: kept as sent
      {"code=AB12", "code=AB12"},                // no "?", "&" or "#" before it
      {"  code=AB12", "  code=AB12"},            // nothing changes, not even the blanks
      {"https://site.test/?code=", "https://site.test/?code="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inviteCodeFromText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.field))
        << c.typed;
}

TEST(FormChecksTest, RegistrationFollowsThePanelsRules) {
  // Keeps the default rules, which the rows using it expect to demand no domain, invite or code.
  panel::GuestConfig open;
  panel::GuestConfig listed;
  // Mixed case on purpose: the comparison ignores it, yet the message must show the entries as the
  // panel wrote them.
  listed.emailWhitelistSuffix = {"Gmail.COM", "qq.com"};
  panel::GuestConfig strict;
  strict.isInviteForce = true;
  strict.isEmailVerify = true;

  // An omitted confirmation, or {} in its place, repeats the password, so a row fails on the
  // confirmation only when it passes a different one.
  const auto form = [](QString email, QString password, std::optional<QString> confirm = {},
                       QString invite = {}, QString code = {}) {
    return RegistrationForm{email, password, confirm.value_or(password), invite, code};
  };
  struct Case {
    const char* name;
    RegistrationForm form;
    const panel::GuestConfig* rules;
    std::optional<QString> chinese;
    std::optional<QString> english;
  };
  // Apart from the field under test, a failing row holds input that passes the earlier checks. The
  // row with the missing code, for example, supplies "INV", or the invite message would come
  // first. Empty expectations mean that the form passes.
  const Case cases[] = {
      {"listed domain typed in lower case", form("u@gmail.com", "12345678"), &listed, {}, {}},
      {"listed domain with blanks around", form(" u@QQ.com ", "12345678"), &listed, {}, {}},
      {"subdomain of a listed domain", form("u@mail.gmail.com", "12345678"), &listed,
       QStringLiteral("仅支持以下邮箱注册：Gmail.COM、qq.com"),
       QStringLiteral("Only these email domains can sign up: Gmail.COM, qq.com")},
      {"seven characters", form("u@b.test", "1234567"), &open, QStringLiteral("密码至少 8 位"),
       QStringLiteral("The password needs at least 8 characters")},
      {"eight characters", form("u@b.test", "12345678"), &open, {}, {}},
      {"24 Chinese characters are 72 bytes", form("u@b.test", kTwentyFourHan), &open, {}, {}},
      {"25 Chinese characters are 75 bytes", form("u@b.test", kTwentyFiveHan), &open,
       QStringLiteral("密码不能超过 72 字节（约 24 个汉字）"),
       QStringLiteral("The password can't be longer than 72 bytes.")},
      {"24 Chinese characters and a letter are 73 bytes", form("u@b.test", kTwentyFourHan + "a"),
       &open, QStringLiteral("密码不能超过 72 字节（约 24 个汉字）"),
       QStringLiteral("The password can't be longer than 72 bytes.")},
      {"confirmation with a trailing blank", form("u@b.test", "12345678", "12345678 "), &open,
       QStringLiteral("两次输入的密码不一致"), QStringLiteral("The passwords do not match")},
      {"forced invite missing", form("u@b.test", "12345678", {}, "  ", "c"), &strict,
       QStringLiteral("请输入邀请码"), QStringLiteral("Please enter the invite code")},
      {"required code missing", form("u@b.test", "12345678", {}, "INV", " "), &strict,
       QStringLiteral("请输入邮箱验证码"),
       QStringLiteral("Please enter the email verification code")},
      {"forced invite and code given",
       form("u@b.test", "12345678", {}, "INV", "c"),
       &strict,
       {},
       {}},
      {"no invite or code needed", form("u@b.test", "12345678"), &open, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registrationProblem(c.form, *c.rules), c.chinese) << c.name;
    // Declared after the Chinese comparison and destroyed at the end of each pass, so the next row
    // starts in Chinese again. The first row relies on Chinese being set when the test begins.
    Language english("en");
    EXPECT_EQ(registrationProblem(c.form, *c.rules), c.english) << c.name;
  }
}

TEST(FormChecksTest, ResetAndPasswordChangeSpeakOfTheNewPassword) {
  Language english("en");
  // Going down the calls, the earlier fields become valid one by one, which confirms the order:
  // address, code, then password.
  EXPECT_EQ(resetProblem("bad", "1", "12345678", "12345678"), "Please enter a valid email address");
  EXPECT_EQ(resetProblem("u@b.test", " ", "12345678", "12345678"),
            "Please enter the email verification code");
  EXPECT_EQ(resetProblem("u@b.test", "1", "1234567", "1234567"),
            "The new password needs at least 8 characters");
  EXPECT_EQ(resetProblem("u@b.test", "1", kTwentyFiveHan, kTwentyFiveHan),
            "The password can't be longer than 72 bytes.");
  EXPECT_EQ(resetProblem("u@b.test", "1", kTwentyFourHan, kTwentyFourHan), std::nullopt);
  // Both are long enough and differ in the last digit, so only the comparison can fail.
  EXPECT_EQ(newPasswordProblem("12345678", "12345679", PasswordWording::newPassword),
            "The passwords do not match");
  EXPECT_EQ(utf8Length(kTwentyFourHan), 72);
}

}  // namespace
}  // namespace nerovik::signin
