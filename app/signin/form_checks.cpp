/*
 * Checks form input and words the first problem found, so the order of the tests decides which
 * message a user sees when several things are wrong. The small checks are shared: sign-in and
 * reset start with the address check, and registration and reset both go through
 * newPasswordProblem. Addresses and codes are trimmed for checking only; the caller's strings are
 * not changed.
 */
#include "app/signin/form_checks.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

#include "app/shell/ui_language.h"

namespace nerovik::signin {
namespace {

using shell::pickText;

// Percent-decoding that refuses what a browser's decodeURIComponent refuses: a "%" without two
// hexadecimal digits, or bytes that are not UTF-8.
std::optional<QString> decodeUriComponent(const QString& text) {
  // fromPercentEncoding reports no error for a broken escape, so "A%zz" has to be turned away
  // before decoding.
  static const QRegularExpression brokenEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  if (brokenEscape.match(text).hasMatch()) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
  // Stateless, because the bytes are the whole input and no later call could complete a cut-off
  // character.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy object; the conversion runs on assignment to QString, so hasError()
  // means something only afterwards.
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

QString passwordTooLongText() {
  return pickText(QStringLiteral("密码不能超过 72 字节（约 24 个汉字）"),
                  QStringLiteral("The password can't be longer than 72 bytes."));
}

}  // namespace

bool isValidEmail(const QString& email) {
  // Needs at least one character on each side of a dot after the "@". The Unicode option lets \s
  // cover wide blanks such as U+3000, not just the ASCII ones.
  static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  return shape.match(email.trimmed()).hasMatch();
}

int utf8Length(const QString& text) {
  return static_cast<int>(text.toUtf8().size());
}

QString inviteCodeFromText(const QString& text) {
  if (!text.contains(QLatin1String("code="))) return text;
  const QString trimmed = text.trimmed();
  // The value ends at "&", "#", "/" or a blank, so "?code=AB12&x=1" gives "AB12". The match runs
  // on the still encoded text, which is why "A%2FB" is captured whole and its slash appears only
  // after decoding. An empty value does not match.
  static const QRegularExpression parameter(QStringLiteral("[?&#]code=([^&#\\s/]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch match = parameter.match(trimmed);
  QString code = trimmed;
  if (match.hasMatch()) {
    const QString raw = match.captured(1);
    code = decodeUriComponent(raw).value_or(raw);
  }
  // With no parameter found, code still equals trimmed, and the text goes back with its outer
  // blanks.
  return code == trimmed ? text : code;
}

std::optional<QString> emailProblem(const QString& email) {
  if (isValidEmail(email)) return std::nullopt;
  return pickText(QStringLiteral("请输入正确的邮箱地址"),
                  QStringLiteral("Please enter a valid email address"));
}

std::optional<QString> signInProblem(const QString& email, const QString& password) {
  if (auto problem = emailProblem(email)) return problem;
  if (password.isEmpty())
    return pickText(QStringLiteral("请输入密码"), QStringLiteral("Please enter your password"));
  return std::nullopt;
}

std::optional<QString> newPasswordProblem(const QString& password, const QString& confirmation,
                                          PasswordWording wording) {
  // Length comes before the comparison, so a short password is reported as short even if the
  // confirmation differs too.
  if (password.size() < 8) {
    if (wording == PasswordWording::password)
      return pickText(QStringLiteral("密码至少 8 位"),
                      QStringLiteral("The password needs at least 8 characters"));
    return pickText(QStringLiteral("新密码至少 8 位"),
                    QStringLiteral("The new password needs at least 8 characters"));
  }
  if (utf8Length(password) > 72) return passwordTooLongText();
  if (confirmation != password)
    return pickText(QStringLiteral("两次输入的密码不一致"),
                    QStringLiteral("The passwords do not match"));
  return std::nullopt;
}

std::optional<QString> registrationProblem(const RegistrationForm& form,
                                           const panel::GuestConfig& rules) {
  const QStringList& whitelist = rules.emailWhitelistSuffix;
  if (!whitelist.isEmpty()) {
    const QString email = form.email.trimmed();
    const QString domain = email.mid(email.lastIndexOf(u'@') + 1).toLower();
    const bool listed = std::any_of(whitelist.begin(), whitelist.end(), [&](const QString& entry) {
      return entry.toLower() == domain;
    });
    if (!listed)
      return pickText(QStringLiteral("仅支持以下邮箱注册：") + whitelist.join(QStringLiteral("、")),
                      QStringLiteral("Only these email domains can sign up: ") +
                          whitelist.join(QStringLiteral(", ")));
  }
  if (auto problem =
          newPasswordProblem(form.password, form.confirmPassword, PasswordWording::password))
    return problem;
  // Codes made only of blanks count as missing.
  if (rules.isInviteForce && form.inviteCode.trimmed().isEmpty())
    return pickText(QStringLiteral("请输入邀请码"), QStringLiteral("Please enter the invite code"));
  if (rules.isEmailVerify && form.emailCode.trimmed().isEmpty())
    return pickText(QStringLiteral("请输入邮箱验证码"),
                    QStringLiteral("Please enter the email verification code"));
  return std::nullopt;
}

std::optional<QString> resetProblem(const QString& email, const QString& emailCode,
                                    const QString& password, const QString& confirmation) {
  if (auto problem = emailProblem(email)) return problem;
  if (emailCode.trimmed().isEmpty())
    return pickText(QStringLiteral("请输入邮箱验证码"),
                    QStringLiteral("Please enter the email verification code"));
  return newPasswordProblem(password, confirmation, PasswordWording::newPassword);
}

}  // namespace nerovik::signin
