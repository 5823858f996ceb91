#pragma once
// The devices card's call to the account panel.
#include <qcoro/qcorotask.h>
#include <QJsonObject>

#include "app/panel/panel_fwd.h"

namespace nerovik::account {

// GET "/api/v1/user/devices"; the answer's data as an object ({} when it is none). Panel
// failures pass on.
QCoro::Task<QJsonObject> fetchDevices(panel::PanelClient& client);

}  // namespace nerovik::account
