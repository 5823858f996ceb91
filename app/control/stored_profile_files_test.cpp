// The sealed profile files as the controller reads them, with a held download standing in for
// the subscription: what the list holds once a download of a profile ends.
#include "app/control/stored_profile_files.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QTemporaryDir>
#include <memory>

#include "app/control/core_settings_test_support.h"
#include "app/runtime/event.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/storage/profile_vault.h"
#include "platform/secretstore/fake_secret_store.h"

namespace nerovik::control {
namespace {

records::Profile ownProfile() {
  records::Profile profile;
  profile.id = "own";
  profile.label = "Home";
  profile.url = "https://sub.example/home";
  return profile;
}

class StoredProfileFilesTest : public ::testing::Test {
 protected:
  // Downloads wait for `gate_` and then bring a new address, usage and download time.
  profiles::Redownload HeldDownload() {
    return std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
        [this](records::Profile profile) -> QCoro::Task<records::Profile> {
          started_.push_back(profile);
          auto gate = gate_;
          co_await gate->wait();
          profile.url = "https://sub.example/home?v=2";
          profile.lastUpdateDate = records::DateTime{1'700'000'000'000'000, false};
          profile.subscriptionInfo = records::SubscriptionInfo{.upload = 1, .download = 2};
          co_return profile;
        });
  }

  QTemporaryDir home_;
  state::AppGlobalState global_;
  bool ready_ = testing::loadEmptySettings(global_);
  state::AppProviders providers_{global_};
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  storage::ProfileVault vault_{credentials_};
  profiles::ProfileContent content_{home_.filePath("profiles"), vault_};
  std::shared_ptr<runtime::Event> gate_ = std::make_shared<runtime::Event>();
  std::vector<records::Profile> started_;
};

// A line picked, a group unfolded or an override switched on while the download ran stays; the
// download brings only its own parts.
TEST_F(StoredProfileFilesTest, ChangesMadeDuringTheDownloadSurviveIt) {
  providers_.putProfile(ownProfile());
  StoredProfileFiles files(content_, HeldDownload(), providers_);

  bool done = false;
  [](StoredProfileFiles& f, records::Profile stale, bool& out) -> QCoro::Task<> {
    co_await f.redownload(std::move(stale));
    out = true;
  }(files, ownProfile(), done);
  ASSERT_FALSE(done);
  ASSERT_EQ(started_.size(), 1u);

  std::vector<records::Profile> list = providers_.profiles.value();
  ASSERT_EQ(list.size(), 1u);
  list[0].selectedMap.Set("Lines", "Tokyo 2");
  list[0].currentGroupName = "Lines";
  list[0].unfoldSet.Insert("Lines");
  list[0].overrideData.enable = true;
  list[0].autoUpdate = false;
  providers_.profiles.set(list);
  std::exchange(gate_, nullptr)->set();

  ASSERT_TRUE(done);
  ASSERT_EQ(providers_.profiles.value().size(), 1u);
  const records::Profile& kept = providers_.profiles.value()[0];
  EXPECT_EQ(kept.id, "own");
  EXPECT_EQ(kept.selectedMap, (records::TextMap{{"Lines", "Tokyo 2"}}));
  EXPECT_EQ(kept.currentGroupName, "Lines");
  EXPECT_EQ(kept.unfoldSet, (records::TextSet{"Lines"}));
  EXPECT_TRUE(kept.overrideData.enable);
  EXPECT_FALSE(kept.autoUpdate);
  // The download's own parts.
  EXPECT_EQ(kept.label, "Home");
  EXPECT_EQ(kept.url, "https://sub.example/home?v=2");
  ASSERT_TRUE(kept.lastUpdateDate);
  EXPECT_EQ(kept.lastUpdateDate->microsSinceEpoch, 1'700'000'000'000'000);
  ASSERT_TRUE(kept.subscriptionInfo);
  EXPECT_EQ(kept.subscriptionInfo->download, 2);
  EXPECT_FALSE(kept.isUpdating);
}

}  // namespace
}  // namespace nerovik::control
