#pragma once
// The invite panel's calls to the account panel.
#include <qcoro/qcorotask.h>
#include <cstdint>

#include "app/panel/panel_fwd.h"
#include "app/screens/account/invite_records.h"

namespace nerovik::account {

QCoro::Task<panel::Json> fetchInviteInfo(panel::PanelClient& client);
QCoro::Task<CommConfig> fetchCommConfig(panel::PanelClient& client);
// None when the panel refuses with a status other than 401 and 403; other failures propagate.
QCoro::Task<std::optional<QString>> fetchInviteDomainLink(panel::PanelClient& client);
QCoro::Task<> generateInviteCode(panel::PanelClient& client);
// Sends {"transfer_amount": cents}.
QCoro::Task<> transferCommission(panel::PanelClient& client, std::int64_t cents);
// What the invite panel shows for a signed-in user: the invite fetch decides success; the
// settings and the domain link, fetched alongside, fall back to the defaults and none.
QCoro::Task<InviteData> loadInviteData(panel::PanelClient& client);

}  // namespace nerovik::account
