#pragma once

#include <QString>
#include <vector>

#include "app/screens/purchase/price_estimate.h"

namespace nerovik::purchase {

class CheckoutState;

// The confirm-order page's price lines: the subtotal, the deductions (in the credit tone), the
// fee, and the total paid.
struct CheckoutBreakdown {
  std::vector<BillRow> rows;
  // "¥15.00", struck through beside the total when anything was deducted; empty otherwise.
  QString struckSubtotal;
  // "¥16.50": due plus fee.
  QString amountToPay;
  // "去付款"/"Pay", or "确认开通"/"Activate" with nothing to pay.
  QString payLabel;
};

CheckoutBreakdown checkoutBreakdown(const CheckoutState& state);

}  // namespace nerovik::purchase
