/*
 * Decides, from text already fetched, how a walk through a payment gateway goes on. Each analysis
 * returns a WalkStep: an answer ends the walk, a hop names the next address, and a step with
 * neither, which only checkHop() gives, lets the hop it was asked about go ahead. An answer may be
 * empty, which still ends the walk, with nothing found. The functions share no state; log lines
 * are gathered in a local list and leave with the step, or are appended to the caller's list. In
 * every analysis a pay code is looked for first and wins over an app link.
 */
#include "app/screens/purchase/page_analysis.h"

#include "app/screens/purchase/cashier_offers.h"
#include "app/screens/purchase/pay_links.h"

namespace nerovik::purchase {
namespace {

PageResolution withCode(std::optional<PayApp> app, const QString& code, const char* how) {
  PageResolution found;
  found.code = code;
  found.app = app;
  found.how = QString::fromLatin1(how);
  return found;
}

PageResolution withAppLink(std::optional<PayApp> app, const QString& link) {
  PageResolution found;
  found.appLink = link;
  found.app = app;
  found.how = QStringLiteral("app-link");
  return found;
}

QString appNames(const CashierChoices& choices) {
  QStringList names;
  for (const auto& choice : choices)
    names << payAppName(choice.first);
  return names.join(u'/');
}

// Sets the answer even when it holds nothing: ending({}) means stop without a result, which
// differs from a WalkStep whose answer is unset.
WalkStep ending(PageResolution answer, QStringList log = {}) {
  WalkStep step;
  step.answer = std::move(answer);
  step.log = std::move(log);
  return step;
}

// The answer with a code or app link and its log line; the line is written before the step is
// put together.
WalkStep found(std::optional<PayApp> app, const QString& text, PageResolution answer,
               QStringList log) {
  // Kept apart from the call to ending(): arguments of one call are evaluated in no fixed order,
  // so the log could be moved away before this line was added to it.
  PageResolution logged = loggedResult(app, text, std::move(answer), log);
  return ending(std::move(logged), std::move(log));
}

}  // namespace

QString walkTag(std::optional<PayApp> app) {
  return u'[' + payAppName(app) + QStringLiteral("] ");
}

PageResolution loggedResult(std::optional<PayApp> app, const QString& step, PageResolution found,
                            QStringList& log) {
  // For Alipay and the step "direct: the link is a code" the line reads "[alipay] direct: the link
  // is a code code=" and then the short link. An answer with neither code nor app link logs the
  // step text alone.
  QString line = walkTag(app) + step;
  if (found.code)
    line += QStringLiteral(" code=") + shortLink(*found.code);
  else if (found.appLink)
    line += QStringLiteral(" app-link=") + shortLink(*found.appLink);
  log << line;
  return found;
}

std::optional<PageResolution> directCode(const QString& link, std::optional<PayApp> app,
                                         QStringList& log) {
  // Without a match the log is left untouched and the caller goes on to fetch the link.
  const auto code = findPayCode(link, app);
  if (!code) return std::nullopt;
  return loggedResult(app, QStringLiteral("direct: the link is a code"),
                      withCode(app, *code, "direct"), log);
}

// Gives an answer in every case, as there is no page to read further: a code, else an app link,
// else the empty answer. The address it came from serves only the log.
WalkStep analyseRedirect(const QUrl& at, const QString& target, std::optional<PayApp> app) {
  const QString where = QStringLiteral(" @ ") + linkForLog(at);
  QStringList log;
  if (const auto code = findPayCode(target, app))
    return found(app, QStringLiteral("code in redirect") + where, withCode(app, *code, "code"),
                 log);
  if (const auto link = findAppLink(target, app))
    return found(app, QStringLiteral("step3 app link in redirect") + where, withAppLink(app, *link),
                 log);
  log << walkTag(app) + QStringLiteral("step3 fallback: redirect to ") + shortLink(target) + where;
  return ending({}, log);
}

WalkStep analysePage(const QUrl& at, const QString& body, std::optional<PayApp> app,
                     bool cashierMet) {
  const QString where = QStringLiteral(" @ ") + linkForLog(at);
  QStringList log;
  // The whole body is searched before its parts. Whether a cashier was met changes only the step
  // name in the log here, not the answer.
  if (const auto code = findPayCode(body, app))
    return found(app,
                 (cashierMet ? QStringLiteral("step2") : QStringLiteral("step0")) +
                     QStringLiteral(" code in page") + where,
                 withCode(app, *code, "code"), log);
  // Kept for two uses: first each payload is searched for a pay code, and further down the same
  // list may supply a generic link.
  const QStringList payloads = qrPayloads(body);
  for (const QString& payload : payloads) {
    if (const auto code = findPayCode(payload, app))
      return found(app, QStringLiteral("step2 code in QR payload") + where,
                   withCode(app, *code, "qr-param"), log);
  }
  // Checked before the generic QR payloads, cashier offers and hops, so a page that states a
  // refusal is not walked further. The text goes to the answer, while the log gets only its
  // length.
  if (const auto refusal = gatewayErrorText(body)) {
    log << walkTag(app) + QStringLiteral("gateway error") + where + QStringLiteral(" (") +
               QString::number(refusal->size()) + QStringLiteral(" chars)");
    PageResolution refused;
    refused.message = refusal;
    refused.app = app;
    refused.how = QStringLiteral("error");
    return ending(refused, log);
  }
  // A generic payload does not say which app it is for, so it counts only when a cashier was met
  // or the page's path or title names the app asked for. The app is tested first because *app
  // needs a value.
  if (app &&
      (cashierMet || payAppFromText(at.path()) == app || payAppFromText(pageTitle(body)) == app)) {
    if (const auto link = firstUsableLink(payloads, *app))
      return found(app, QStringLiteral("step2 generic QR payload") + where,
                   withCode(app, *link, "generic-qr"), log);
  }
  const CashierChoices choices = cashierOffers(at, body, app);
  if (!choices.empty()) {
    PageResolution offered;
    for (const auto& choice : choices)
      offered.offers.insert(choice.first);
    offered.app = app;
    offered.how = QStringLiteral("offers");
    // With no app asked for there is nothing to choose by, so the walk ends with the list of
    // offers, and a later walk can ask for one of them.
    if (!app) {
      log << QStringLiteral("[any] cashier") + where + QStringLiteral(" offers ") +
                 appNames(choices);
      return ending(offered, log);
    }
    const GatewayHop* chosen = nullptr;
    for (const auto& choice : choices)
      if (choice.first == *app) chosen = &choice.second;
    // The offers are still returned: asked for WeChat on a cashier with only Alipay, the answer
    // has app WeChat, offers holding Alipay, and no code.
    if (!chosen) {
      log << walkTag(app) + QStringLiteral("step3 fallback: cashier") + where +
                 QStringLiteral(" offers only ") + appNames(choices);
      return ending(offered, log);
    }
    log << walkTag(app) + QStringLiteral("step1 cashier choice (") + chosen->via + u')' + where +
               QStringLiteral(" -> ") + linkForLog(chosen->url);
    // The hop is copied because chosen points into the local choices, which end with this call.
    WalkStep step;
    step.hop = *chosen;
    step.cashierChoice = true;
    step.log = log;
    return step;
  }
  // Tried only after the cashier offers, so that a page with a choice of apps is not left by some
  // other way. The log line is written before the hop is moved into the step.
  if (auto hop = nextHop(at, body)) {
    log << walkTag(app) + QStringLiteral("hop (") + hop->via + u')' + where +
               QStringLiteral(" -> ") + linkForLog(hop->url);
    WalkStep step;
    step.hop = std::move(hop);
    step.log = log;
    return step;
  }
  // Comes after the hop on purpose: a page with both is followed further, where a pay code may
  // still turn up, instead of ending here with an app link.
  if (const auto link = findAppLink(body, app))
    return found(app, QStringLiteral("step3 app link in page") + where, withAppLink(app, *link),
                 log);
  QString note;
  if (app) {
    // The search for the asked app's code has failed by now, so a code found without that limit is
    // taken to be the other app's. If the code does not tell its app, the other of the two is
    // named: asked for Alipay, the note says WeChat. It goes to the log only, and the answer stays
    // empty.
    if (const auto other = findPayCode(body))
      note = QStringLiteral(", only a ") +
             payAppName(payAppOfCode(*other).value_or(*app == PayApp::alipay ? PayApp::wechat
                                                                             : PayApp::alipay)) +
             QStringLiteral(" code");
  }
  log << walkTag(app) + QStringLiteral("step3 fallback: nothing usable") + where +
             QStringLiteral(" (") + QString::number(body.toUtf8().size()) +
             QStringLiteral(" bytes, title \"") + pageTitle(body) + u'"' + note + u')';
  return ending({}, log);
}

WalkStep checkHop(const QUrl& at, const GatewayHop& hop, std::optional<PayApp> app) {
  const QString where = QStringLiteral(" @ ") + linkForLog(at);
  const QString address = hop.url.toString(QUrl::FullyEncoded);
  QStringList log;
  if (const auto code = findPayCode(address, app))
    return found(app, QStringLiteral("code in next link") + where, withCode(app, *code, "code"),
                 log);
  const QString scheme = hop.url.scheme().toLower();
  // An ordinary web address returns a step with neither answer nor hop, which leaves the caller
  // free to fetch it. Any other scheme ends the walk below, with an app link or with nothing.
  if (scheme == u"http" || scheme == u"https") return {};
  if (const auto link = findAppLink(address, app))
    return found(app, QStringLiteral("step3 app link") + where, withAppLink(app, *link), log);
  log << walkTag(app) + QStringLiteral("step3 fallback: next is ") + hop.url.scheme() +
             QStringLiteral(": @ ") + linkForLog(at);
  return ending({}, log);
}

}  // namespace nerovik::purchase
