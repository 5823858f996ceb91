#include "app/screens/purchase/pay_recognisers.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/screens/purchase/pay_links.h"

namespace nerovik::purchase {
namespace {

using Re = QRegularExpression;
constexpr auto kI = Re::CaseInsensitiveOption;
constexpr auto kS = Re::DotMatchesEverythingOption;

struct KindPattern {
  PayApp app;
  Re pattern;
};

// The host-dependent tables, compiled once per setting of the hosts.
struct PayTables {
  std::vector<KindPattern> codes;
  std::vector<KindPattern> appLinks;

  explicit PayTables(const PayHosts& hosts) {
    const auto host = [](const QString& name) { return Re::escape(name); };
    codes.push_back({PayApp::alipay, Re(QStringLiteral("https?://") + host(hosts.alipayQr) +
                                            QStringLiteral("/[A-Za-z0-9]+"),
                                        kI)});
    codes.push_back(
        {PayApp::wechat, Re(QStringLiteral(R"re(weixin://wxpay/bizpayurl\?pr=[A-Za-z0-9]+)re"))});
    codes.push_back(
        {PayApp::wechat, Re(QStringLiteral(R"re(weixin://wxpay/bizpayurl\?[A-Za-z0-9=&_%-]+)re"))});
    codes.push_back({PayApp::wechat, Re(QStringLiteral(R"re(wxp://[A-Za-z0-9_-]+)re"))});
    appLinks.push_back(
        {PayApp::wechat, Re(QStringLiteral(R"re(weixin://dl/business/?\?[^\s"'<>\\]+)re"))});
    appLinks.push_back(
        {PayApp::wechat,
         Re(QStringLiteral("https://") + host(hosts.wechatCheckout) +
            QStringLiteral(R"re(/cgi-bin/mmpayweb-bin/checkmweb\?[^\s"'<>\\]+)re"))});
    appLinks.push_back(
        {PayApp::alipay,
         Re(QStringLiteral(R"re(alipays?://platformapi/startapp\?[^\s"'<>\\]+)re"), kI)});
    appLinks.push_back({PayApp::alipay, Re(QStringLiteral("https://") + host(hosts.alipayMobile) +
                                           QStringLiteral(R"re(/[^\s"'<>\\]+)re"))});
  }
};

std::mutex& tablesLock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<const PayTables>& tablesSlot() {
  static std::shared_ptr<const PayTables> tables = std::make_shared<const PayTables>(PayHosts{});
  return tables;
}
// Page analysis may run off the UI thread: readers take a reference to the current tables.
std::shared_ptr<const PayTables> tables() {
  std::lock_guard guard(tablesLock());
  return tablesSlot();
}

std::optional<QString> firstMatch(const std::vector<KindPattern>& patterns, const QString& text,
                                  std::optional<PayApp> app) {
  if (text.isEmpty()) return std::nullopt;
  for (const QString& candidate : linkVariants(text)) {
    for (const KindPattern& entry : patterns) {
      if (app && entry.app != *app) continue;
      const auto match = entry.pattern.match(candidate);
      if (match.hasMatch()) return match.captured(0);
    }
  }
  return std::nullopt;
}

// Percent-decoding that fails on a broken escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
  const QByteArray raw = text.toUtf8();
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    if (i + 2 >= raw.size() || !isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(raw[i + 2])))
      return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(QByteArray::fromPercentEncoding(raw));
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

QString undoEscapes(QString text) {
  return text.replace(QStringLiteral("\\/"), QStringLiteral("/"))
      .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

FormFields queryFields(const QUrl& url) {
  FormFields fields;
  const QString query = url.query(QUrl::FullyEncoded);
  if (query.isEmpty()) return fields;
  for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype equals = part.indexOf(u'=');
    const QString name = equals < 0 ? part : part.left(equals);
    const QString value = equals < 0 ? QString() : part.mid(equals + 1);
    const auto decode = [](const QString& piece) {
      return QUrl::fromPercentEncoding(QString(piece).replace(u'+', u' ').toUtf8());
    };
    setFormField(fields, decode(name), decode(value));
  }
  return fields;
}

QUrl resolveAgainst(const QUrl& page, const QString& reference) {
  return page.resolved(QUrl(unescapeLink(reference)));
}

const Re& scriptLocationPattern() {
  static const Re pattern(QStringLiteral(
      R"re((?:window\.|document\.|top\.|self\.)?location(?:\.href)?\s*=\s*["']([^"']+)["']|location\.(?:replace|assign)\(\s*["']([^"']+)["'])re"));
  return pattern;
}

std::optional<QString> variableText(const QString& html, const QString& name) {
  const Re pattern(QStringLiteral(R"re((?:\bvar|\blet|\bconst|[;{\s])\s*)re") + Re::escape(name) +
                   QStringLiteral(R"re(\s*=\s*["']([^"']+)["'])re"));
  const auto match = pattern.match(html);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

void addPayloadCandidate(QStringList& list, const QString& text) {
  QString candidate = undoEscapes(text).trimmed();
  if (candidate.contains(QLatin1String("%3A"), Qt::CaseInsensitive) ||
      candidate.contains(QLatin1String("%2F"), Qt::CaseInsensitive)) {
    if (auto decoded = percentDecoded(candidate)) candidate = *decoded;
  }
  if (!candidate.isEmpty() && !list.contains(candidate)) list.append(candidate);
}

}  // namespace

void setPayHosts(const PayHosts& hosts) {
  auto fresh = std::make_shared<const PayTables>(hosts);
  std::lock_guard guard(tablesLock());
  tablesSlot() = std::move(fresh);
}

void setFormField(FormFields& fields, const QString& name, const QString& value) {
  for (auto& field : fields) {
    if (field.first == name) {
      field.second = value;
      return;
    }
  }
  fields.emplace_back(name, value);
}

QString encodeFormFields(const FormFields& fields) {
  QStringList parts;
  for (const auto& [name, value] : fields)
    parts << QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'=' +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
  return parts.join(u'&');
}

QString unescapeLink(const QString& text) {
  QString result = text;
  return result.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
      .replace(QStringLiteral("\\/"), QStringLiteral("/"));
}

QStringList linkVariants(const QString& text) {
  const QString plain = undoEscapes(text);
  QString decoded;
  if (auto ok = percentDecoded(plain)) {
    decoded = *ok;
  } else {
    decoded = plain;
    decoded.replace(QLatin1String("%3A"), QLatin1String(":"))
        .replace(QLatin1String("%2F"), QLatin1String("/"))
        .replace(QLatin1String("%3F"), QLatin1String("?"))
        .replace(QLatin1String("%3D"), QLatin1String("="))
        .replace(QLatin1String("%26"), QLatin1String("&"));
  }
  return {plain, decoded};
}

std::optional<QString> findPayCode(const QString& text, std::optional<PayApp> app) {
  return firstMatch(tables()->codes, text, app);
}

std::optional<QString> findAppLink(const QString& text, std::optional<PayApp> app) {
  return firstMatch(tables()->appLinks, text, app);
}

std::map<QString, QString> parseAttributes(const QString& attributes) {
  static const Re pattern(
      QStringLiteral(R"re((\w[\w-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"));
  std::map<QString, QString> parsed;
  for (auto it = pattern.globalMatch(attributes); it.hasNext();) {
    const auto match = it.next();
    QString value;
    for (int group = 2; group <= 4; ++group) {
      if (match.capturedStart(group) >= 0) {
        value = match.captured(group);
        break;
      }
    }
    parsed[match.captured(1).toLower()] = value;
  }
  return parsed;
}

std::vector<FormMatch> formsOf(const QString& html) {
  static const Re pattern(QStringLiteral(R"re(<form\b([^>]*)>(.*?)</form>)re"), kI | kS);
  std::vector<FormMatch> forms;
  for (auto it = pattern.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    forms.push_back({match.captured(1), match.captured(2)});
  }
  return forms;
}

std::optional<FormMatch> findFormByIdOrName(const QString& html, const QString& name) {
  const std::vector<FormMatch> forms = formsOf(html);
  for (const char* key : {"id", "name"}) {
    for (const FormMatch& form : forms) {
      const auto attributes = parseAttributes(form.attributes);
      const auto found = attributes.find(QString::fromLatin1(key));
      if (found != attributes.end() && found->second == name) return form;
    }
  }
  return std::nullopt;
}

GatewayHop formHop(const QUrl& page, const std::map<QString, QString>& formAttributes,
                   const FormFields& fields, const QString& via) {
  const auto action = formAttributes.find(QStringLiteral("action"));
  const QString target =
      action == formAttributes.end() || action->second.isEmpty() ? page.toString() : action->second;
  QUrl url = resolveAgainst(page, target);
  const auto method = formAttributes.find(QStringLiteral("method"));
  const QString verb =
      method == formAttributes.end() ? QStringLiteral("GET") : method->second.toUpper();
  if (verb == QLatin1String("POST")) return {url, verb, fields, via};
  FormFields query = queryFields(url);
  for (const auto& [name, value] : fields)
    setFormField(query, name, value);
  url.setQuery(encodeFormFields(query), QUrl::StrictMode);
  return {url, QStringLiteral("GET"), {}, via};
}

SubmitCall findSubmitCall(const QString& script) {
  static const Re pattern(QStringLiteral(
      R"re((?:document\.(?:forms\[["']|forms\.)?([A-Za-z_][\w-]*)(?:["']\])?|getElementById\(\s*["']([\w-]+)["']\s*\)|\$\(\s*["']#([\w-]+)["']\s*\)|\$\(\s*["']form\[name=["']?([\w-]+)["']?\]["']\s*\)|\b\w+)\s*\.submit\(\s*\))re"));
  const auto match = pattern.match(script);
  SubmitCall call;
  if (!match.hasMatch()) return call;
  call.found = true;
  for (int group = 1; group <= 4; ++group) {
    if (match.capturedStart(group) >= 0) {
      call.formName = match.captured(group);
      break;
    }
  }
  return call;
}

std::optional<GatewayHop> nextHop(const QUrl& page, const QString& html) {
  static const Re refresh(
      QStringLiteral(
          R"re(<meta[^>]+http-equiv=["']?refresh["']?[^>]*content=["']?\s*\d+\s*;\s*url=([^"'>\s]+))re"),
      kI);
  if (const auto match = refresh.match(html); match.hasMatch())
    return GatewayHop{resolveAgainst(page, match.captured(1)),
                      QStringLiteral("GET"),
                      {},
                      QStringLiteral("meta refresh")};

  for (auto it = scriptLocationPattern().globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    // An assignment that goes on with "+" builds its address from variables: not followable.
    qsizetype after = match.capturedEnd(0);
    while (after < html.size() && html[after].isSpace())
      ++after;
    if (after < html.size() && html[after] == u'+') continue;
    const QString target = match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2);
    return GatewayHop{
        resolveAgainst(page, target), QStringLiteral("GET"), {}, QStringLiteral("script location")};
  }

  const SubmitCall call = findSubmitCall(html);
  if (!call.found) return std::nullopt;
  std::optional<FormMatch> form;
  if (call.formName) form = findFormByIdOrName(html, *call.formName);
  if (!form) {
    const auto forms = formsOf(html);
    if (forms.empty()) return std::nullopt;
    form = forms.front();
  }
  static const Re input(QStringLiteral(R"re(<input\b([^>]*)>)re"), kI);
  FormFields fields;
  for (auto it = input.globalMatch(form->body); it.hasNext();) {
    const auto attributes = parseAttributes(it.next().captured(1));
    const auto name = attributes.find(QStringLiteral("name"));
    if (name == attributes.end() || name->second.isEmpty()) continue;
    const auto value = attributes.find(QStringLiteral("value"));
    setFormField(fields, name->second,
                 value == attributes.end() ? QString() : unescapeLink(value->second));
  }
  return formHop(page, parseAttributes(form->attributes), fields, QStringLiteral("auto form"));
}

QString pageTitle(const QString& html) {
  static const Re pattern(QStringLiteral(R"re(<title[^>]*>(.*?)</title>)re"), kI | kS);
  static const Re blanks(QStringLiteral(R"re(\s+)re"));
  const auto match = pattern.match(html);
  if (!match.hasMatch()) return {};
  QString title = match.captured(1).replace(blanks, QStringLiteral(" ")).trimmed();
  if (title.size() > 40) title = title.left(40) + QStringLiteral("…");
  return title;
}

QString htmlToText(const QString& html) {
  static const Re blocks(QStringLiteral(R"re(<(script|style|title|head)[^>]*>.*?</\1>)re"),
                         kI | kS);
  static const Re tags(QStringLiteral(R"re(<[^>]+>)re"));
  QString text = html;
  text.replace(blocks, QStringLiteral(" ")).replace(tags, QStringLiteral(" "));
  text.replace(QLatin1String("&nbsp;"), QLatin1String(" "))
      .replace(QLatin1String("&lt;"), QLatin1String("<"))
      .replace(QLatin1String("&gt;"), QLatin1String(">"))
      .replace(QLatin1String("&quot;"), QLatin1String("\""))
      .replace(QLatin1String("&#39;"), QLatin1String("'"))
      .replace(QLatin1String("&amp;"), QLatin1String("&"));
  return text;
}

std::optional<QString> gatewayErrorText(const QString& body) {
  if (body.isEmpty()) return std::nullopt;
  const QString lead = body.trimmed();
  if (lead.startsWith(u'{')) {
    const panel::Json json = panel::Json::parse(body.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const panel::Json* code = panel::member(json, "code");
    if (!code) return std::nullopt;
    const QString codeText = panel::jsonText(code);
    if (codeText == u"1" || codeText == u"0" || codeText == u"200") return std::nullopt;
    QString message = panel::jsonText(panel::member(json, "msg")).trimmed();
    if (message.isEmpty()) message = panel::jsonText(panel::member(json, "message")).trimmed();
    if (message.isEmpty()) return std::nullopt;
    return message;
  }
  const QString heading = QStringLiteral("站点提示信息");
  if (!body.contains(heading)) return std::nullopt;
  static const Re blanks(QStringLiteral(R"re(\s+)re"));
  QString text = htmlToText(body)
                     .replace(heading, QStringLiteral(" "))
                     .replace(blanks, QStringLiteral(" "))
                     .trimmed();
  if (text.isEmpty()) return heading;
  if (text.size() > 140) text = text.left(140) + QStringLiteral("…");
  return text;
}

QStringList qrPayloads(const QString& html) {
  static const Re options(
      QStringLiteral(
          R"re(\.qrcode\(\s*\{[^}]*?\btext\s*:\s*(?:["']([^"']+)["']|([A-Za-z_$][\w$]*)))re"),
      kS);
  static const Re plugin(QStringLiteral(R"re(\.qrcode\(\s*["']([^"']{8,})["'])re"));
  static const Re named(
      QStringLiteral(
          R"re(["']?\b(?:code_url|codeurl|qrcode_url|qr_url|qrurl|qr_code|payurl|pay_url|pay_info|qrcode)["']?\s*[:=]\s*["']([^"']{8,})["'])re"),
      kI);
  static const Re image(
      QStringLiteral(
          R"re(<img\b[^>]*?\b(?:src|data-src)\s*=\s*["']([^"']*(?:[?&]|&amp;)(?:text|data|url|content|code|qr|chl)=[^"']+)["'])re"),
      kI);
  static const Re makeCode(QStringLiteral(R"re(makeCode\(\s*["']([^"']+)["'])re"));
  static const Re constructor(
      QStringLiteral(R"re(new\s+QRCode\((?:[^,()]|\([^()]*\))+,\s*["']([^"']+)["'])re"));
  static const Re textOption(QStringLiteral(R"re(\btext\s*:\s*["']([^"']{8,})["'])re"));
  static const QStringList payloadNames = {"text", "data", "url", "content", "code", "qr", "chl"};

  QStringList list;
  for (auto it = options.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    if (match.capturedStart(1) >= 0) {
      addPayloadCandidate(list, match.captured(1));
    } else if (auto value = variableText(html, match.captured(2))) {
      addPayloadCandidate(list, *value);
    }
  }
  for (const Re* pattern : {&plugin, &named})
    for (auto it = pattern->globalMatch(html); it.hasNext();)
      addPayloadCandidate(list, it.next().captured(1));
  for (auto it = image.globalMatch(html); it.hasNext();) {
    const QString source = unescapeLink(it.next().captured(1));
    const qsizetype question = source.indexOf(u'?');
    if (question < 0) continue;
    for (const QString& part : source.mid(question + 1).split(u'&')) {
      const qsizetype equals = part.indexOf(u'=');
      if (equals < 1) continue;
      if (payloadNames.contains(part.left(equals).toLower()))
        addPayloadCandidate(list, part.mid(equals + 1));
    }
  }
  for (const Re* pattern : {&makeCode, &constructor, &textOption})
    for (auto it = pattern->globalMatch(html); it.hasNext();)
      addPayloadCandidate(list, it.next().captured(1));
  return list;
}

bool isUsableLink(const QString& text) {
  const QString lower = text.toLower();
  bool scheme = false;
  for (const char* start : {"https://", "http://", "weixin://", "wxp://", "alipays://"})
    scheme = scheme || lower.startsWith(QLatin1String(start));
  if (!scheme) return false;
  const QUrl url(text);
  const QString path = url.isValid() ? url.path().toLower() : QString();
  for (const char* ending : {".png", ".jpg", ".jpeg", ".gif", ".svg", ".js", ".css"})
    if (path.endsWith(QLatin1String(ending))) return false;
  return true;
}

std::optional<QString> firstUsableLink(const QStringList& candidates, PayApp app) {
  for (const QString& candidate : candidates) {
    if (!isUsableLink(candidate)) continue;
    const std::optional<PayApp> of = payAppOfCode(candidate);
    if (!of || *of == app) return candidate;
  }
  return std::nullopt;
}

}  // namespace nerovik::purchase
