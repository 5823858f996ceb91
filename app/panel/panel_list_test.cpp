#include "app/panel/panel_list.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace nerovik::panel {
namespace {

QCoro::Task<QStringList> fetchPlans() {
  co_return QStringList{"monthly", "yearly"};
}

QCoro::Task<> keepRead(QCoro::Task<QStringList> task, QStringList* out) {
  *out = co_await std::move(task);
}

TEST(PanelListTest, TheHeldListIsReadAgainWhole) {
  int fetches = 0;
  PanelList<QStringList> plans([&fetches] {
    ++fetches;
    return fetchPlans();
  });
  QStringList first;
  QStringList second;
  keepRead(plans.read(), &first);
  keepRead(plans.read(), &second);  // from the held list
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(first, (QStringList{"monthly", "yearly"}));
  EXPECT_EQ(second, (QStringList{"monthly", "yearly"}));
  ASSERT_TRUE(plans.value());
  EXPECT_EQ(*plans.value(), (QStringList{"monthly", "yearly"}));
}

}  // namespace
}  // namespace nerovik::panel
