/*
 * Sends the invite, commission and transfer requests as coroutines and joins three of them into
 * one load. loadInviteData starts the two side fetches through orNone, then awaits the invite
 * fetch, whose failure reaches its caller. The client is held by reference across suspensions, so
 * it has to outlive the tasks.
 */
#include "app/screens/account/invite_requests.h"

#include <nlohmann/json.hpp>

#include "app/panel/panel_client.h"
#include "app/shell/app_errors.h"

namespace nerovik::account {
namespace {

// Started at once; a failure becomes none, so it never fails the panel.
template <class T>
QCoro::Task<std::optional<T>> orNone(QCoro::Task<T> task) {
  try {
    // Awaiting inside the try is what brings the task's exception to the catch below.
    co_return co_await std::move(task);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

QCoro::Task<panel::Json> fetchInviteInfo(panel::PanelClient& client) {
  co_return co_await client.getJson(QStringLiteral("/api/v1/user/invite/fetch"));
}

QCoro::Task<CommConfig> fetchCommConfig(panel::PanelClient& client) {
  const panel::Json json = co_await client.getJson(QStringLiteral("/api/v1/user/comm/config"));
  co_return CommConfig::fromJson(json);
}

QCoro::Task<std::optional<QString>> fetchInviteDomainLink(panel::PanelClient& client) {
  try {
    const panel::Json json =
        co_await client.getJson(QStringLiteral("/api/v1/user/invite-domain/fetch"));
    co_return inviteDomainLink(json);
  } catch (const shell::PanelApiException& failure) {
    const std::optional<int> status = failure.statusCode();
    // Direct callers see these two statuses as failures; under loadInviteData orNone turns them
    // into none as well.
    if (status == 401 || status == 403) throw;
    co_return std::nullopt;
  }
}

QCoro::Task<> generateInviteCode(panel::PanelClient& client) {
  co_await client.request(QByteArray("GET"), QStringLiteral("/api/v1/user/invite/save"));
}

QCoro::Task<> transferCommission(panel::PanelClient& client, std::int64_t cents) {
  // Built outside the co_await: g++ 12 cannot keep a braced list across the suspension.
  panel::Json body = panel::Json::object();
  body["transfer_amount"] = cents;
  co_await client.request(QByteArray("POST"), QStringLiteral("/api/v1/user/transfer"),
                          std::move(body));
}

QCoro::Task<InviteData> loadInviteData(panel::PanelClient& client) {
  // Both side fetches are under way while the invite fetch runs.
  auto config = orNone(fetchCommConfig(client));
  auto domain = orNone(fetchInviteDomainLink(client));
  InviteData data;
  data.info = InviteInfo::fromJson(co_await fetchInviteInfo(client));
  auto fetchedConfig = co_await std::move(config);
  data.config = fetchedConfig.value_or(CommConfig{});
  // An optional within an optional: the outer is none when the fetch threw, the inner when it
  // returned no link. value_or folds both into a plain none.
  data.domainLink = (co_await std::move(domain)).value_or(std::nullopt);
  co_return data;
}

}  // namespace nerovik::account
