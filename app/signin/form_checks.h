#pragma once

#include <QString>
#include <optional>

#include "app/panel/panel_state.h"

// The checks of the sign-in, registration and reset forms. Each answers the message of the
// first check that fails, in the current interface language, or none when the input passes.
// Passwords are checked exactly as typed: nothing is trimmed.
namespace nerovik::signin {

// The trimmed address has one "@", no blanks, and a dot in its domain part.
bool isValidEmail(const QString& email);
// Bytes of the text's UTF-8 form: the panel's password hash reads at most 72 of them.
int utf8Length(const QString& text);

// The invite field after a paste: a text holding "code=" becomes the code of its first
// "?code=", "&code=" or "#code=" parameter, percent-decoded; anything else stays as it is.
QString inviteCodeFromText(const QString& text);

std::optional<QString> emailProblem(const QString& email);
std::optional<QString> signInProblem(const QString& email, const QString& password);

// Registration says "the password", the reset and the password change "the new password".
enum class PasswordWording { password, newPassword };
// At least 8 characters (UTF-16 units), at most 72 UTF-8 bytes, and the confirmation equal.
std::optional<QString> newPasswordProblem(const QString& password, const QString& confirmation,
                                          PasswordWording wording);

struct RegistrationForm {
  QString email;
  QString password;
  QString confirmPassword;
  QString inviteCode;
  QString emailCode;
};

// The checks that follow the panel's current rules, in the order the form runs them: the
// domain whitelist, the password, the forced invite code, the required e-mail code. The invite
// code is expected already taken out of a pasted link.
std::optional<QString> registrationProblem(const RegistrationForm& form,
                                           const panel::GuestConfig& rules);

std::optional<QString> resetProblem(const QString& email, const QString& emailCode,
                                    const QString& password, const QString& confirmation);

}  // namespace nerovik::signin
