#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>

namespace nerovik::shell {

// Masks what a log line must not carry: values of parameters and JSON members named like
// tokens, sign-in data, passwords, secrets, e-mail addresses and keys; the user information of
// URLs; and every word made known through addSensitiveWords (the server addresses of the core
// configurations and of the panel). Process-wide; safe to call from any thread.
class Redactor {
 public:
  // The three pattern maskers, then maskSensitiveWords.
  static QString redact(const QString& text);
  // Replaces each known word by "***"; where two overlap, the longer one wins.
  static QString maskSensitiveWords(const QString& text);
  // Adds the words that have at least 4 characters once trimmed. The set never shrinks.
  static void addSensitiveWords(const QStringList& words);
  // Adds the server addresses of a core configuration: its DNS servers (and their hosts) and the
  // "server" of each proxy.
  static void collectSensitiveWords(const nlohmann::json& config);
};

}  // namespace nerovik::shell
