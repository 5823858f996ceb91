#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// The trimmed text parses as an http or https URL.
bool isWebLink(const QString& text);
// The same, also for the pay apps' own schemes ("alipays", "alipay", "weixin").
bool isCopyableLink(const QString& text);
// The app a text names: Alipay's words first, then WeChat's.
std::optional<PayApp> payAppFromText(const QString& text);
// The app of a pay code or link: "alipay" anywhere, or a "weixin:"/"wxp:" start.
std::optional<PayApp> payAppOfCode(const QString& code);
// "alipay" / "wechat" as in log lines; "any" without an app.
QString payAppName(std::optional<PayApp> app);
// The app a payment method serves: its app, else its name (the Chinese names only with
// Chinese interface texts), else its link; none when nothing tells.
std::optional<PayApp> payAppForMethod(std::optional<PayApp> app,
                                      const std::optional<QString>& label, const QString& link);

// Links in log lines: scheme, host and path, never the query or fragment. The short form cuts
// a path of more than 10 characters; an unreadable text is "?".
QString linkForLog(const QUrl& url);
QString shortLink(const QString& text);

}  // namespace nerovik::purchase
