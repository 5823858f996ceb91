// Feeds arbitrary text frames to the cable socket's frame handler (the socket never opened, so
// nothing is sent) and hands every event on to the message reader, as the controller does.
#include <cstddef>
#include <cstdint>

#include "app/runtime/manual_clock.h"
#include "app/screens/support/chat_records.h"
#include "app/screens/support/support_cable_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::support;
  static nerovik::runtime::ManualClock clock;
  SupportCableSocket socket(
      QStringLiteral("https://chat.test"), QStringLiteral("pub"),
      [](const QString&, const nlohmann::json& event) {
        ChatMessage::fromJson(event, QDateTime::fromSecsSinceEpoch(0)).toJson();
      },
      [](bool) {});
  socket.onFrame(
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
