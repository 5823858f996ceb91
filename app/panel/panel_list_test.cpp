#include "app/panel/panel_list.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/event.h"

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

// What a screen drawing the list sees at each change: "loading", "value", "error" or "none".
TEST(PanelListTest, ChangesAreToldAsTheFetchStartsEndsAndIsInvalidated) {
  runtime::Event answers[2];  // the first fetch's answer, then the second's (a failure)
  int fetches = 0;
  PanelList<QStringList> plans([&]() -> QCoro::Task<QStringList> {
    const int fetch = fetches++;
    co_await answers[fetch].wait();
    if (fetch == 1) throw std::runtime_error("offline");
    co_return QStringList{"monthly"};
  });
  std::vector<std::string> seen;
  plans.onChanged([&] {
    seen.push_back(plans.loading() ? "loading"
                   : plans.value() ? "value"
                   : plans.error() ? "error"
                                   : "none");
  });
  QStringList out;
  keepRead(plans.read(), &out);
  EXPECT_EQ(seen, (std::vector<std::string>{"loading"}));
  answers[0].set();
  EXPECT_EQ(seen, (std::vector<std::string>{"loading", "value"}));

  // Invalidated after a read: the held list goes at once and the new fetch fails.
  seen.clear();
  plans.invalidate();
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "loading"}));
  answers[1].set();
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "loading", "error"}));
}

}  // namespace
}  // namespace nerovik::panel
