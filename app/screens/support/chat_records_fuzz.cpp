// Feeds arbitrary chat service answers and stored texts to the chat's readers: every record must
// come out of any input without a crash, and what the chat stores must read back as written.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/screens/support/chat_records.h"
#include "app/screens/support/jwt_expiry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::support;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  jwtExpiry(QString::fromUtf8(text));
  if (const auto contact = ChatContact::fromStored(text)) {
    const auto again = ChatContact::fromStored(contact->toStored());
    if (!again || again->toStored() != contact->toStored()) __builtin_trap();
  }
  messagesFromCache(text, now);

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  try {
    ChatContact::fromConfigAnswer(json);
  } catch (const SupportChatError&) {
  }
  agentsFromJson(json);
  const ChatMessagePage page = ChatMessagePage::fromJson(json, now);
  for (const ChatMessage& message : page.messages) {
    // The cache form reads back to the same cache form.
    const nlohmann::json cached = message.toJson();
    if (ChatMessage::fromJson(cached, now).toJson() != cached) __builtin_trap();
  }
  ChatMessage::fromJson(json, now).toJson().dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
  return 0;
}
