#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// How a payment attempt ended for the page that started it.
enum class PayOutcome { paid, cancelled, pending };

// What the payment step is given after a checkout.
struct PaymentStart {
  CheckoutResult checkout;
  QString tradeNo;
  // Due plus fee.
  std::int64_t amountCents = 0;
  // The key of the method used ("<id>" or "<id>:alipay"); the name and payment code of the
  // selected method, none without one.
  QString methodKey;
  std::optional<QString> methodName;
  std::optional<QString> methodPayment;
  std::optional<PayApp> app;
};

}  // namespace nerovik::purchase
