#pragma once

#include <QString>
#include <functional>

namespace nerovik::purchase {

// Where the payment diagnostics go: the debug log under "pay" until a payment page routes them
// into the application log. Lines never carry a link's query (see linkForLog).
void setPayLogSink(std::function<void(const QString&)> sink);
// Hands the line to the sink; a failing sink is ignored.
void payLog(const QString& line);

}  // namespace nerovik::purchase
