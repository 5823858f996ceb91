#include "app/shell/redactor.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/shell/word_masker.h"

namespace nerovik::shell {
namespace {

// "cw_conversation" carries the support chat contact's token in its browser address.
constexpr auto kNames = "(token|auth_data|authorization|password|secret|email|key|cw_conversation)";

struct PatternMasker {
  QRegularExpression pattern;
  QString replacement;
};

const std::array<PatternMasker, 3>& patternMaskers() {
  constexpr auto kOptions = QRegularExpression::CaseInsensitiveOption;
  static const std::array<PatternMasker, 3> maskers{{
      // name=value in a query or a command line
      {QRegularExpression(QString(kNames) + R"(=[^&\s"']+)", kOptions), R"(\1=***)"},
      // "name": "string value" in JSON; the spacing and the quotes stay
      {QRegularExpression(QString(R"(("%1"\s*:\s*"))").arg(kNames) + R"((?:[^"\\]|\\[\s\S])*")",
                          kOptions),
       R"(\1***")"},
      // scheme://user:password@host
      {QRegularExpression(R"(([a-z][a-z0-9+.\-]*)://[^/?#\s@"']+@)", kOptions), R"(\1://***@)"},
  }};
  return maskers;
}

// The known words and the automaton built from them. Readers take the current automaton;
// adding words builds a new one.
struct SensitiveWords {
  std::mutex mutex;
  QSet<QString> set;
  std::shared_ptr<const WordMasker> masker = std::make_shared<WordMasker>(QStringList{});
};

SensitiveWords& sensitiveWords() {
  static SensitiveWords words;
  return words;
}

void collectValue(const nlohmann::json& value, QStringList& words) {
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>());
    words.append(text);
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) words.append(url.host());
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value)
      collectValue(element, words);
  }
}

}  // namespace

QString Redactor::redact(const QString& text) {
  QString result = text;
  for (const auto& masker : patternMaskers())
    result.replace(masker.pattern, masker.replacement);
  return maskSensitiveWords(result);
}

QString Redactor::maskSensitiveWords(const QString& text) {
  std::shared_ptr<const WordMasker> masker;
  {
    std::lock_guard lock(sensitiveWords().mutex);
    masker = sensitiveWords().masker;
  }
  return masker->mask(text);
}

void Redactor::addSensitiveWords(const QStringList& words) {
  auto& known = sensitiveWords();
  std::lock_guard lock(known.mutex);
  bool added = false;
  for (const QString& word : words) {
    const QString trimmed = word.trimmed();
    if (trimmed.size() < 4 || known.set.contains(trimmed)) continue;
    known.set.insert(trimmed);
    added = true;
  }
  if (added) known.masker = std::make_shared<WordMasker>(known.set.values());
}

void Redactor::collectSensitiveWords(const nlohmann::json& config) {
  QStringList words;
  const auto dns = config.find("dns");
  if (dns != config.end() && dns->is_object()) {
    for (const char* key : {"nameserver", "fallback", "default-nameserver",
                            "proxy-server-nameserver", "direct-nameserver", "nameserver-policy"}) {
      const auto value = dns->find(key);
      if (value != dns->end()) collectValue(*value, words);
    }
  }
  const auto proxies = config.find("proxies");
  if (proxies != config.end() && proxies->is_array()) {
    for (const auto& proxy : *proxies) {
      if (!proxy.is_object()) continue;
      const auto server = proxy.find("server");
      if (server != proxy.end()) collectValue(*server, words);
    }
  }
  addSensitiveWords(words);
}

}  // namespace nerovik::shell
