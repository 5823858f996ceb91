/*
 * Keeps a compiled-in table of Chinese and English texts and publishes one text of each pair as a
 * QML property. The constructor fills the map through refresh(), so the properties exist as soon
 * as the object does. The map holds finished strings, not pairs, so a change of language reaches
 * it only through another refresh().
 */
#include "app/ui/sign_in_texts.h"

#include "app/shell/ui_language.h"

namespace nerovik::ui {
namespace {

// The key becomes the QML property name. It is read as Latin-1 while both texts are read as UTF-8,
// so keep keys plain ASCII.
struct TextPair {
  const char* key;
  const char* chinese;
  const char* english;
};

// Row order has no effect, but keys must be unique: a later row with the same key would overwrite
// the earlier one. Blanks inside a text, as around the tab labels, are kept.
constexpr TextPair kTexts[] = {
    {"defaultSubtitle", "登录后自动同步订阅，下次打开不用再登录",
     "Sign in once; your subscription syncs and you stay signed in"},
    {"tabSignIn", "  登录  ", "  Sign in  "},
    {"tabSignUp", "  注册  ", "  Sign up  "},
    {"recoverTitle", "找回密码", "Recover password"},
    {"emailLabel", "邮箱", "Email"},
    {"emailHint", "name@example.com", "name@example.com"},
    {"passwordLabel", "密码", "Password"},
    {"passwordHint", "请输入密码", "Please enter your password"},
    {"showPassword", "显示密码", "Show password"},
    {"hidePassword", "隐藏密码", "Hide password"},
    {"visitWebsite", "访问官网", "Visit website"},
    {"forgotPassword", "忘记密码？", "Forgot password?"},
    {"signInButton", "登录", "Sign in"},
    {"emailCodeLabel", "邮箱验证码", "Email code"},
    {"emailCodeHint", "6 位验证码", "6-digit code"},
    {"getCode", "获取验证码", "Get code"},
    {"setPasswordLabel", "设置密码", "Set a password"},
    {"newPasswordHint", "至少 8 位", "At least 8 characters"},
    {"confirmLabel", "确认密码", "Confirm password"},
    {"confirmHint", "再次输入密码", "Enter the password again"},
    {"inviteLabel", "邀请码", "Invite code"},
    {"inviteOptionalLabel", "邀请码（选填）", "Invite code (optional)"},
    {"inviteHint", "有邀请码请填写", "Enter it if you have one"},
    {"verificationNotice", "注册时需要完成一次人机验证",
     "A human verification is required to sign up"},
    {"signUpButton", "注册并登录", "Sign up and sign in"},
    {"termsLead", "注册即表示同意", "By signing up you agree to the "},
    {"termsLink", "《服务条款》", "Terms of Service"},
    {"resetIntro", "用注册邮箱收验证码，然后设置新密码。",
     "Get a code at the email you signed up with, then set a new password."},
    {"resetEmailHint", "注册时使用的邮箱", "The email you signed up with"},
    {"newPasswordLabel", "新密码", "New password"},
    {"confirmNewLabel", "确认新密码", "Confirm new password"},
    {"resetButton", "重置密码", "Reset password"},
    {"backToSignIn", "返回登录", "Back to sign in"},
    {"verificationTitle", "人机验证", "Human verification"},
    {"verificationBody", "已在浏览器打开验证页面，勾选「进行人机身份验证」后会自动回到这里继续",
     "The verification page is open in your browser. Tick “Verify you are human” and you will be "
     "brought back here automatically."},
    {"verificationWaiting", "等待验证完成…", "Waiting for verification…"},
    {"cancel", "取消", "Cancel"},
    {"reopen", "重新打开", "Reopen"},
    {"retry", "重试", "Retry"},
};

}  // namespace

// Passing `this` selects the base constructor meant for subclasses, which exposes the derived type
// to QML.
SignInTexts::SignInTexts(QObject* parent) : QQmlPropertyMap(this, parent) {
  refresh();
}

void SignInTexts::refresh() {
  for (const TextPair& text : kTexts) {
    // The first insert of a key creates its property; later ones replace the value and update its
    // bindings. QQmlPropertyMap rejects keys that clash with its own members, such as "keys".
    insert(QLatin1String(text.key),
           shell::pickText(QString::fromUtf8(text.chinese), QString::fromUtf8(text.english)));
  }
}

}  // namespace nerovik::ui
