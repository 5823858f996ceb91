// Feeds arbitrary panel answers to the notice and invite readers: nothing may crash, a notice
// reads back from its cache form, and the figures the invite panel shows stay well-formed.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app/screens/account/account_money.h"
#include "app/screens/account/invite_records.h"
#include "app/screens/account/notices_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik;
  using namespace nerovik::account;
  const auto json = panel::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    // Not JSON: still a typed amount.
    const auto cents = parseAmountCents(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (cents && *cents < 0) __builtin_trap();
    return 0;
  }
  const panel::Notice notice = panel::Notice::fromJson(json);
  // The cache form writes milliseconds, which read back as such from March 1973 on; earlier
  // times would be taken for seconds (no notice is that old).
  const bool datable = !notice.createdAt || notice.createdAt->toMSecsSinceEpoch() > 100'000'000'000;
  if (datable && !(panel::Notice::fromJson(notice.toJson()) == notice)) __builtin_trap();
  visibleNoticeTags(notice);
  noticeDateText(notice.createdAt);

  InviteData invite{InviteInfo::fromJson(json), CommConfig::fromJson(json), inviteDomainLink(json)};
  if (invite.info.rate && !(*invite.info.rate > 0)) __builtin_trap();
  if (invite.domainLink && !invite.domainLink->startsWith(QStringLiteral("https://")))
    __builtin_trap();
  effectiveCommissionRate(invite);
  inviteDescription(invite);
  inviteLink(invite, QStringLiteral("https://panel.example"));
  formatMoney(invite.config.currencySymbol, invite.info.commissionAvailableCents);
  checkTransferAmount(QStringLiteral("12.34"), invite.info.commissionAvailableCents,
                      invite.config.currencySymbol);
  return 0;
}
