#pragma once
// The account screens' lists kept per user: the notices, saved in the blob store under
// "nv.cache.notices.<user key>" so that the last ones show at the next start while the panel
// cannot be reached.
#include <optional>
#include <string>

#include "app/panel/cached_panel_list.h"
#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/storage/json_list_cache.h"

namespace nerovik::account {

class AccountLists {
 public:
  AccountLists(panel::PanelClient& client, panel::PanelNotifier& session,
               storage::BlobStore& store);
  AccountLists(const AccountLists&) = delete;
  AccountLists& operator=(const AccountLists&) = delete;

  panel::CachedPanelList<panel::Notice>& notices() { return notices_; }
  // The signed-in user's key (uuid, else derived from the e-mail); none when signed out.
  std::optional<std::string> userKey() const;

 private:
  panel::PanelNotifier& session_;
  storage::JsonListCache<panel::Notice> noticesCache_;
  panel::CachedPanelList<panel::Notice> notices_;
};

}  // namespace nerovik::account
