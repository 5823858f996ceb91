#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// The price after the coupon, never below 0 nor above the price: type 1 takes its amount off,
// type 2 its percentage (rounded to the cent), other types nothing.
std::int64_t discountedPrice(const std::optional<Coupon>& coupon, std::int64_t priceCents);

// The payment fee on `amountCents`: the percentage of the amount plus the fixed fee, rounded
// once to the cent; 0 without a method or for an amount of 0 or less.
std::int64_t methodFee(const std::optional<PaymentMethod>& method, std::int64_t amountCents);

// What the confirm-order page shows: a local estimate, or the panel's bill once the order is
// saved (fromBill).
struct PriceEstimate {
  std::int64_t price = 0;
  std::int64_t discount = 0;
  std::int64_t surplus = 0;
  std::int64_t balanceUsed = 0;
  std::int64_t fee = 0;
  std::int64_t due = 0;
  bool fromBill = false;

  static PriceEstimate estimate(const std::optional<Coupon>& coupon,
                                const std::optional<PaymentMethod>& method,
                                std::int64_t balanceCents, std::int64_t priceCents);
  static PriceEstimate fromOrder(const panel::Order& order,
                                 const std::optional<PaymentMethod>& method,
                                 std::int64_t priceCents);
  std::int64_t amountToPay() const { return due + fee; }
  bool operator==(const PriceEstimate&) const = default;
};

// The saved order must be confirmed by the user: it credits a plan, or its total, balance or
// discount differs from the estimate by a cent or more.
bool billDiffers(const PriceEstimate& estimate, const panel::Order& bill);

// The itemised bill of an order, top to bottom.
struct BillRow {
  enum class Tone { normal, credit, muted };
  QString label;
  // Shown with its sign ("-¥30.00", "+¥0.80", "¥5.00").
  QString amount;
  Tone tone = Tone::normal;
  bool operator==(const BillRow&) const = default;
};

struct OrderBill {
  std::vector<BillRow> rows;
  BillRow total;
};

// `fee` replaces the order's handling amount when given (0 hides the fee row and leaves the
// handling amount out of the total).
OrderBill orderBill(const panel::Order& order, const QString& firstLabel, const QString& totalLabel,
                    std::optional<std::int64_t> fee = std::nullopt);

// What an order row shows: total plus handling fee.
std::int64_t amountDue(const panel::Order& order);

}  // namespace nerovik::purchase
