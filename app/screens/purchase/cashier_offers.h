#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <utility>
#include <vector>

#include "app/screens/purchase/pay_recognisers.h"

namespace nerovik::purchase {

// A cashier page's choices: per app, the request that picks it, in the order found (the first
// source naming an app wins). Found without running the page's scripts.
using CashierChoices = std::vector<std::pair<PayApp, GatewayHop>>;

CashierChoices cashierOffers(const QUrl& page, const QString& html, std::optional<PayApp> wanted);

// Page functions called from onclick handlers with one quoted argument, emulated far enough to
// learn the form they submit.
CashierChoices onclickFunctionHops(const QUrl& page, const QString& html);
std::optional<GatewayHop> emulateSubmitFunction(const QUrl& page, const QString& html,
                                                const QString& function, const QString& argument);

}  // namespace nerovik::purchase
