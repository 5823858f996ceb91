#pragma once

#include <QString>
#include <optional>

#include "app/panel/panel_records.h"

namespace nerovik::purchase {

enum class OrderType { newPurchase, renewal, upgrade, resetTraffic, deposit, unknown };

// From the type number; the period "deposit" (or type 9) is a top-up whatever the type says.
OrderType orderTypeOf(const panel::Order& order);
// "新购"/"New" ...; empty for an unknown type.
QString orderTypeLabel(const panel::Order& order);
// The plan name; "余额充值"/"Balance top-up" for a top-up without one; else `fallback`, else
// "套餐 #"/"Plan #" and the plan id.
QString orderTitle(const panel::Order& order, const std::optional<QString>& fallback = {});
// The period's label; "充值"/"Top-up" for "deposit"; the old names' labels; else as sent.
QString orderPeriodLabel(const panel::Order& order);

struct StatusBadge {
  QString text;
  // "#F59E0B"; "secondary" stands for the palette's secondary text colour.
  QString colour;
};
StatusBadge orderStatusText(panel::OrderStatus status, bool dark);

}  // namespace nerovik::purchase
