#pragma once

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "app/panel/pay_switch.h"
#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// The splits in force: method 2 as one Alipay entry, with the bootstrap configuration's
// "pay_split" entries laid over it.
std::map<int, panel::PaySwitch> paySplitsWith(const std::map<int, panel::PaySwitch>& remote);

// One entry per pay app for a method whose switch (or, without one, its name naming both apps)
// asks for it, where the method stood; other methods as they are.
std::vector<PaymentMethod> splitPaymentMethods(const std::vector<PaymentMethod>& methods,
                                               const std::map<int, panel::PaySwitch>& splits);

bool mentionsBothPayApps(const QString& name);
// The part of a method's name that is not a pay app's word: after the first dash, else all.
QString methodNameRemainder(const QString& name);
QString cleanMethodName(const QString& text);

// The app the method pays with: its split app, else its words; none: a payment page.
std::optional<PayApp> methodPayApp(const PaymentMethod& method);
QString methodIconName(const PaymentMethod& method);
// The fee and how the payment will go, under the method's name.
QString methodSubtitle(const PaymentMethod& method, bool wide);

}  // namespace nerovik::purchase
