#include "app/screens/purchase/cashier_offers.h"

#include <QRegularExpression>
#include <map>

#include "app/screens/purchase/pay_links.h"

namespace nerovik::purchase {
namespace {

using Re = QRegularExpression;
constexpr auto kI = Re::CaseInsensitiveOption;
constexpr auto kIS = Re::CaseInsensitiveOption | Re::DotMatchesEverythingOption;

const Re& inputTag() {
  static const Re pattern(QStringLiteral(R"re(<input\b([^>]*)>)re"), kI);
  return pattern;
}
const Re& onclickElement() {
  static const Re pattern(
      QStringLiteral(R"re(<(\w+)\b([^>]*\bonclick\s*=\s*(?:"[^"]*"|'[^']*')[^>]*)>)re"), kI);
  return pattern;
}

bool isChoiceKey(const QString& name) {
  static const QStringList keys = {"type", "typeid", "paytype", "pay_type", "channel"};
  return keys.contains(name.toLower());
}

QString attribute(const std::map<QString, QString>& attributes, const char* key) {
  const auto found = attributes.find(QString::fromLatin1(key));
  return found == attributes.end() ? QString() : found->second;
}

bool hasApp(const CashierChoices& choices, PayApp app) {
  for (const auto& choice : choices)
    if (choice.first == app) return true;
  return false;
}

void addChoice(CashierChoices& choices, PayApp app, GatewayHop hop) {
  if (!hasApp(choices, app)) choices.emplace_back(app, std::move(hop));
}

std::optional<GatewayHop> choiceFor(const CashierChoices& choices, PayApp app) {
  for (const auto& choice : choices)
    if (choice.first == app) return choice.second;
  return std::nullopt;
}

QString queryValue(const FormFields& fields, const QString& name) {
  for (const auto& field : fields)
    if (field.first == name) return field.second;
  return {};
}
bool hasField(const FormFields& fields, const QString& name) {
  for (const auto& field : fields)
    if (field.first == name) return true;
  return false;
}

FormFields urlQueryFields(const QUrl& url) {
  FormFields fields;
  const QString query = url.query(QUrl::FullyEncoded);
  for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype equals = part.indexOf(u'=');
    const auto decode = [](const QString& piece) {
      return QUrl::fromPercentEncoding(QString(piece).replace(u'+', u' ').toUtf8());
    };
    setFormField(fields, decode(equals < 0 ? part : part.left(equals)),
                 equals < 0 ? QString() : decode(part.mid(equals + 1)));
  }
  return fields;
}

// The page URL's own query, then the named, valued, non-radio inputs of the whole page.
FormFields pageQuery(const QUrl& page, const QString& html) {
  FormFields query = urlQueryFields(page);
  for (auto it = inputTag().globalMatch(html); it.hasNext();) {
    const auto attributes = parseAttributes(it.next().captured(1));
    const QString name = attribute(attributes, "name");
    const QString value = attribute(attributes, "value");
    if (name.isEmpty() || value.isEmpty() || attribute(attributes, "type").toLower() == u"radio")
      continue;
    setFormField(query, name, unescapeLink(value));
  }
  return query;
}

QString textAfterTag(const QString& html, qsizetype position, const QString& tag) {
  QString text = html.mid(position, 240);
  const qsizetype next = text.toLower().indexOf(u'<' + tag.toLower());
  if (next >= 0) text = text.left(next);
  return text;
}

// Per app, the value a clickable element of the page carries for it.
std::map<PayApp, QString> clickableAppValues(const QString& html) {
  static const Re clickable(
      QStringLiteral(R"re(<(li|button|div|label|a|span|option|input|img)\b([^>]*)>)re"), kI);
  std::map<PayApp, QString> values;
  for (auto it = clickable.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const auto attributes = parseAttributes(match.captured(2));
    if (match.captured(1).toLower() == u"input" &&
        attribute(attributes, "type").toLower() == u"hidden")
      continue;
    QString value;
    for (const char* key : {"data-type", "data-paytype", "data-pay_type", "data-value", "data-id",
                            "data-channel", "value"}) {
      value = attribute(attributes, key).trimmed();
      if (!value.isEmpty()) break;
    }
    if (value.isEmpty()) continue;
    std::optional<PayApp> app = payAppFromText(value);
    if (!app) app = payAppFromText(attribute(attributes, "alt"));
    if (!app) app = payAppFromText(textAfterTag(html, match.capturedEnd(0), match.captured(1)));
    if (app && !values.count(*app)) values[*app] = unescapeLink(value);
  }
  return values;
}

void rainbowChoices(const QUrl& page, const QString& html, const FormFields& query,
                    CashierChoices& result) {
  if (!html.contains(QLatin1String("submit2.php")) || !hasField(query, QStringLiteral("trade_no")))
    return;
  static const Re item(QStringLiteral(R"re(<li\b([^>]*)>(.*?)</li>)re"), kIS);
  const QString tradeNo = queryValue(query, QStringLiteral("trade_no"));
  for (auto it = item.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const QString value = attribute(parseAttributes(match.captured(1)), "value");
    if (value.isEmpty()) continue;
    const std::optional<PayApp> app = payAppFromText(match.captured(2));
    if (!app) continue;
    QUrl url = page.resolved(QUrl(QStringLiteral("submit2.php")));
    url.setQuery(encodeFormFields(
                     {{QStringLiteral("typeid"), value}, {QStringLiteral("trade_no"), tradeNo}}),
                 QUrl::StrictMode);
    addChoice(result, *app,
              {url, QStringLiteral("GET"), {}, QStringLiteral("彩虹 typeid=") + value});
  }
}

struct FormChoice {
  QString name;
  QString value;
  std::optional<PayApp> app;
};

void formChoices(const QUrl& page, const QString& html, CashierChoices& result,
                 CashierChoices& perApp) {
  static const Re select(QStringLiteral(R"re(<select\b([^>]*)>(.*?)</select>)re"), kIS);
  static const Re option(QStringLiteral(R"re(<option\b([^>]*)>(.*?)</option>)re"), kIS);
  static const Re button(QStringLiteral(R"re(<button\b([^>]*)>(.*?)</button>)re"), kIS);
  for (const FormMatch& form : formsOf(html)) {
    FormFields fields;
    std::vector<FormChoice> choices;
    for (auto it = inputTag().globalMatch(form.body); it.hasNext();) {
      const auto match = it.next();
      const auto attributes = parseAttributes(match.captured(1));
      const QString name = attribute(attributes, "name");
      if (name.isEmpty()) continue;
      const QString value = unescapeLink(attribute(attributes, "value"));
      if (attribute(attributes, "type").toLower() != u"radio") {
        setFormField(fields, name, value);
      } else if (isChoiceKey(name)) {
        std::optional<PayApp> app = payAppFromText(value);
        if (!app) app = payAppFromText(form.body.mid(match.capturedEnd(0), 200));
        choices.push_back({name, value, app});
      }
    }
    for (auto it = select.globalMatch(form.body); it.hasNext();) {
      const auto match = it.next();
      const QString name = attribute(parseAttributes(match.captured(1)), "name");
      if (!isChoiceKey(name)) continue;
      const QString options = match.captured(2);
      for (auto each = option.globalMatch(options); each.hasNext();) {
        const auto entry = each.next();
        const QString value = unescapeLink(attribute(parseAttributes(entry.captured(1)), "value"));
        if (value.isEmpty()) continue;
        std::optional<PayApp> app = payAppFromText(value);
        if (!app) app = payAppFromText(entry.captured(2));
        choices.push_back({name, value, app});
      }
    }
    for (auto it = button.globalMatch(form.body); it.hasNext();) {
      const auto match = it.next();
      const auto attributes = parseAttributes(match.captured(1));
      const QString name = attribute(attributes, "name");
      const QString value = unescapeLink(attribute(attributes, "value"));
      if (!isChoiceKey(name) || value.isEmpty()) continue;
      std::optional<PayApp> app = payAppFromText(value);
      if (!app) app = payAppFromText(match.captured(2));
      choices.push_back({name, value, app});
    }
    const auto formAttributes = parseAttributes(form.attributes);
    if (choices.size() >= 2) {
      for (const FormChoice& choice : choices) {
        if (!choice.app) continue;
        FormFields chosen = fields;
        setFormField(chosen, choice.name, choice.value);
        addChoice(result, *choice.app,
                  formHop(page, formAttributes, chosen,
                          QStringLiteral("form ") + choice.name + u'=' + choice.value));
      }
    } else {
      for (const auto& [name, value] : fields) {
        if (!isChoiceKey(name)) continue;
        if (const auto app = payAppFromText(value))
          addChoice(perApp, *app,
                    formHop(page, formAttributes, fields,
                            QStringLiteral("form per app ") + name + u'=' + value));
      }
    }
  }
}

void templateChoices(const QUrl& page, const QString& html, const FormFields& query,
                     CashierChoices& result) {
  static const Re templ(QStringLiteral(
      R"re(["']([^"'\s<>]*\?(?:[^"'\s<>]*&)?(typeid|type|paytype|pay_type|channel)=)["']\s*\+)re"));
  static const Re parameter(QStringLiteral(R"re([&?](\w+)=)re"));
  std::optional<std::map<PayApp, QString>> clickable;
  for (auto it = templ.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const QString prefix = unescapeLink(match.captured(1));
    const QString key = match.captured(2).toLower();
    QString rest = html.mid(match.capturedEnd(0), 300);
    for (qsizetype i = 0; i < rest.size(); ++i) {
      if (rest[i] == u';' || rest[i] == u'\n') {
        rest.truncate(i);
        break;
      }
    }
    FormFields parameters;
    bool complete = true;
    for (auto each = parameter.globalMatch(rest); each.hasNext();) {
      const QString name = each.next().captured(1);
      if (!hasField(query, name)) {
        complete = false;
        break;
      }
      setFormField(parameters, name, queryValue(query, name));
    }
    if (!complete) continue;
    if (!clickable) clickable = clickableAppValues(html);
    for (PayApp app : {PayApp::alipay, PayApp::wechat}) {
      QString value = clickable->count(app) ? clickable->at(app) : QString();
      if (value.isEmpty() && (key == u"paytype" || key == u"pay_type"))
        value = app == PayApp::alipay ? QStringLiteral("alipay") : QStringLiteral("wxpay");
      if (value.isEmpty()) continue;
      QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value, " "));
      encoded.replace(u' ', u'+');
      QUrl url = page.resolved(QUrl(prefix + encoded));
      if (!parameters.empty()) {
        FormFields merged = urlQueryFields(url);
        for (const auto& [name, v] : parameters)
          setFormField(merged, name, v);
        url.setQuery(encodeFormFields(merged), QUrl::StrictMode);
      }
      addChoice(result, app,
                {url,
                 QStringLiteral("GET"),
                 {},
                 QStringLiteral("script template ") + key + u'=' + value});
    }
  }
}

CashierChoices linkChoices(const QUrl& page, const QString& html) {
  static const Re link(QStringLiteral(R"re(<a\b([^>]*)>(.*?)</a>)re"), kIS);
  static const Re location(QStringLiteral(
      R"re((?:window\.|document\.|top\.|self\.)?location(?:\.href)?\s*=\s*["']([^"']+)["']|location\.(?:replace|assign)\(\s*["']([^"']+)["'])re"));
  CashierChoices links;
  const auto skipped = [](const QString& target) {
    return target.startsWith(QLatin1String("javascript")) || target.startsWith(u'#');
  };
  for (auto it = link.globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const QString href = unescapeLink(attribute(parseAttributes(match.captured(1)), "href"));
    if (!href.contains(u'?') || skipped(href)) continue;
    std::optional<PayApp> app = payAppFromText(href);
    if (!app) app = payAppFromText(match.captured(2));
    if (app)
      addChoice(links, *app,
                {page.resolved(QUrl(href)), QStringLiteral("GET"), {}, QStringLiteral("link")});
  }
  for (auto it = onclickElement().globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const QString onclick = attribute(parseAttributes(match.captured(2)), "onclick");
    const auto found = location.match(onclick);
    if (!found.hasMatch()) continue;
    const QString target =
        unescapeLink(found.capturedStart(1) >= 0 ? found.captured(1) : found.captured(2));
    if (skipped(target)) continue;
    std::optional<PayApp> app = payAppFromText(target);
    if (!app) app = payAppFromText(textAfterTag(html, match.capturedEnd(0), match.captured(1)));
    if (app)
      addChoice(
          links, *app,
          {page.resolved(QUrl(target)), QStringLiteral("GET"), {}, QStringLiteral("onclick")});
  }
  return links;
}

}  // namespace

CashierChoices cashierOffers(const QUrl& page, const QString& html, std::optional<PayApp> wanted) {
  const FormFields query = pageQuery(page, html);
  CashierChoices result;
  rainbowChoices(page, html, query, result);
  for (auto& [app, hop] : onclickFunctionHops(page, html))
    addChoice(result, app, hop);
  CashierChoices perApp;
  formChoices(page, html, result, perApp);
  if (perApp.size() >= 2) {
    for (auto& [app, hop] : perApp)
      addChoice(result, app, hop);
  } else if (wanted && result.empty()) {
    if (auto hop = choiceFor(perApp, *wanted)) addChoice(result, *wanted, *hop);
  }
  templateChoices(page, html, query, result);
  if (!result.empty()) return result;
  CashierChoices links = linkChoices(page, html);
  if (links.size() >= 2) return links;
  if (wanted) {
    if (auto hop = choiceFor(links, *wanted)) return {{*wanted, *hop}};
  }
  return {};
}

CashierChoices onclickFunctionHops(const QUrl& page, const QString& html) {
  static const Re call(
      QStringLiteral(R"re(^\s*(?:return\s+)?([A-Za-z_$][\w$]*)\(\s*["']([^"']+)["']\s*\))re"));
  CashierChoices hops;
  for (auto it = onclickElement().globalMatch(html); it.hasNext();) {
    const auto match = it.next();
    const QString onclick = unescapeLink(attribute(parseAttributes(match.captured(2)), "onclick"));
    const auto called = call.match(onclick);
    if (!called.hasMatch()) continue;
    const QString argument = called.captured(2);
    std::optional<PayApp> app = payAppFromText(argument);
    if (!app) app = payAppFromText(textAfterTag(html, match.capturedEnd(0), match.captured(1)));
    if (!app || hasApp(hops, *app)) continue;
    if (auto hop = emulateSubmitFunction(page, html, called.captured(1), argument))
      hops.emplace_back(*app, std::move(*hop));
  }
  return hops;
}

std::optional<GatewayHop> emulateSubmitFunction(const QUrl& page, const QString& html,
                                                const QString& function, const QString& argument) {
  const Re header(QStringLiteral(R"re(function\s+)re") + Re::escape(function) +
                  QStringLiteral(R"re(\s*\(\s*([A-Za-z_$][\w$]*)?[^)]*\)\s*\{)re"));
  const auto found = header.match(html);
  if (!found.hasMatch()) return std::nullopt;
  const QString parameterName = found.captured(1);
  // The body up to the brace that closes the opening one; strings and comments are not parsed.
  qsizetype end = found.capturedEnd(0);
  for (int depth = 1; end < html.size() && depth > 0; ++end) {
    if (html[end] == u'{') ++depth;
    if (html[end] == u'}') --depth;
  }
  const QString body = html.mid(found.capturedEnd(0), end - found.capturedEnd(0));

  static const Re declared(
      QStringLiteral(R"re(\b(?:var|let|const)\s+([A-Za-z_$][\w$]*)\s*=\s*["']([^"']*)["'])re"));
  std::map<QString, QString> variables;
  for (auto it = declared.globalMatch(body); it.hasNext();) {
    const auto match = it.next();
    variables[match.captured(1)] = match.captured(2);
  }
  const auto resolve = [&](QString expression) -> std::optional<QString> {
    static const Re quoted(QStringLiteral(R"re(^["']([^"']*)["']$)re"));
    static const Re identifier(QStringLiteral(R"re(^[A-Za-z_$][\w$]*$)re"));
    expression = expression.trimmed();
    if (!parameterName.isEmpty() && expression == parameterName) return argument;
    if (const auto match = quoted.match(expression); match.hasMatch()) return match.captured(1);
    if (variables.count(expression)) return variables[expression];
    if (identifier.match(expression).hasMatch()) {
      const Re global(QStringLiteral(R"re((?:\bvar|\blet|\bconst|[;{\s])\s*)re") +
                      Re::escape(expression) + QStringLiteral(R"re(\s*=\s*["']([^"']+)["'])re"));
      if (const auto match = global.match(html); match.hasMatch()) return match.captured(1);
    }
    return std::nullopt;
  };

  static const Re byId(
      QStringLiteral(R"re(getElementById\(\s*["']([\w-]+)["']\s*\)\.value\s*=\s*([^;\n]+))re"));
  static const Re jqueryId(
      QStringLiteral(R"re(\$\(\s*["']#([\w-]+)["']\s*\)\.val\(\s*([^)]+?)\s*\))re"));
  static const Re jqueryName(QStringLiteral(
      R"re(\$\(\s*["'](?:input)?\[name=["']?([\w-]+)["']?\]["']\s*\)\.val\(\s*([^)]+?)\s*\))re"));
  FormFields assignments;
  for (const auto& [pattern, prefix] :
       {std::pair{&byId, QString()}, std::pair{&jqueryId, QString()},
        std::pair{&jqueryName, QStringLiteral("name:")}}) {
    for (auto it = pattern->globalMatch(body); it.hasNext();) {
      const auto match = it.next();
      const auto value = resolve(match.captured(2));
      if (!value) return std::nullopt;
      setFormField(assignments, prefix + match.captured(1), *value);
    }
  }

  const SubmitCall submit = findSubmitCall(body);
  if (!submit.found) return std::nullopt;
  std::optional<FormMatch> form;
  if (submit.formName) form = findFormByIdOrName(html, *submit.formName);
  if (!form) {
    for (const FormMatch& candidate : formsOf(html)) {
      for (const auto& assignment : assignments) {
        const Re hasId(QStringLiteral(R"re(\bid\s*=\s*["']?)re") + Re::escape(assignment.first) +
                       QStringLiteral(R"re(["'\s>])re"));
        if (hasId.match(candidate.body).hasMatch()) {
          form = candidate;
          break;
        }
      }
      if (form) break;
    }
  }
  if (!form) return std::nullopt;

  FormFields fields;
  std::map<QString, QString> nameOfId;
  for (auto it = inputTag().globalMatch(form->body); it.hasNext();) {
    const auto attributes = parseAttributes(it.next().captured(1));
    const QString name = attribute(attributes, "name");
    const QString type = attribute(attributes, "type").toLower();
    if (name.isEmpty() || type == u"radio" || type == u"checkbox" || type == u"submit" ||
        type == u"button")
      continue;
    setFormField(fields, name, unescapeLink(attribute(attributes, "value")));
    const QString id = attribute(attributes, "id");
    if (!id.isEmpty()) nameOfId[id] = name;
  }
  for (const auto& [key, value] : assignments) {
    if (key.startsWith(QLatin1String("name:"))) {
      setFormField(fields, key.mid(5), value);
    } else {
      const auto named = nameOfId.find(key);
      setFormField(fields, named == nameOfId.end() ? key : named->second, value);
    }
  }
  const QString shown = argument.size() > 12 ? argument.left(12) + QStringLiteral("…") : argument;
  return formHop(page, parseAttributes(form->attributes), fields,
                 QStringLiteral("script ") + function + u'(' + shown + u')');
}

}  // namespace nerovik::purchase
