#include "app/screens/purchase/pay_log.h"

#include <QDebug>
#include <exception>
#include <utility>

namespace nerovik::purchase {
namespace {

std::function<void(const QString&)>& paySink() {
  static std::function<void(const QString&)> sink = [](const QString& line) {
    qDebug().noquote() << "pay" << line;
  };
  return sink;
}

}  // namespace

void setPayLogSink(std::function<void(const QString&)> sink) {
  paySink() = std::move(sink);
}

void payLog(const QString& line) {
  try {
    if (paySink()) paySink()(line);
  } catch (const std::exception&) {
  }
}

}  // namespace nerovik::purchase
