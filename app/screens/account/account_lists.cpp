/*
 * Builds the per-user notice list from the panel fetch, the session's user key and a blob store
 * cache.
 */
#include "app/screens/account/account_lists.h"

#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_notifier.h"
#include "app/profiles/subscription_refresh.h"

namespace nerovik::account {

// `client` is captured by reference, so it must outlive this object.
AccountLists::AccountLists(panel::PanelClient& client, panel::PanelNotifier& session,
                           storage::BlobStore& store)
    : session_(session),
      noticesCache_("notices", store),
      notices_([&client] { return panel::fetchNotices(client); }, [this] { return userKey(); },
               noticesCache_) {}

std::optional<std::string> AccountLists::userKey() const {
  // Worked out anew on each call.
  return profiles::signedInUserKey(session_.state());
}

}  // namespace nerovik::account
