/*
 * Checks how MessageBudget admits, grows and gives back charges, also from another thread and
 * after the budget is gone. Results are read through pending() or a counter raised by the
 * give-back callback.
 */
#include "window/message_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace window {
namespace {

TEST(MessageBudget, AdmitsUpToItsLimitAndAlwaysACallAlone) {
  MessageBudget budget(100);
  auto big = budget.charge(1'000);
  ASSERT_TRUE(big) << "a call alone is always admitted";
  EXPECT_FALSE(budget.charge(1));
  big->release();
  EXPECT_EQ(budget.pending(), 0u);

  std::vector<MessageBudget::Charge> charges;
  for (int i = 0; i < 4; ++i) charges.push_back(*budget.charge(25));
  EXPECT_EQ(budget.pending(), 100u);
  EXPECT_FALSE(budget.charge(1));
  charges.pop_back();
  EXPECT_TRUE(budget.charge(25)) << "dropped at once, so there is room for it";
  EXPECT_EQ(budget.pending(), 75u);
}

TEST(MessageBudget, AChargeGrowsOnceAndGivesBackWhatItHoldsOnce) {
  MessageBudget budget(100);
  std::optional<MessageBudget::Charge> charge = budget.charge(10);
  charge->grow_to(5);
  EXPECT_EQ(budget.pending(), 10u) << "never shrinks";
  charge->grow_to(300);
  EXPECT_EQ(budget.pending(), 300u) << "kept past the limit: the call is already parsed";
  // The optional still holds a Charge after the move, but an emptied one, so the reset below gives
  // nothing back.
  MessageBudget::Charge moved = std::move(*charge);
  charge.reset();
  EXPECT_EQ(budget.pending(), 300u);
  moved.release();
  moved.release();
  EXPECT_EQ(budget.pending(), 0u);
}

TEST(MessageBudget, GivesMemoryBackOnceABurstHasDrained) {
  int given_back = 0;
  MessageBudget budget(
      1'000, [&given_back] { ++given_back; }, 100);
  // Small calls one after another never count as a burst.
  for (int i = 0; i < 10; ++i) budget.charge(50)->release();
  EXPECT_EQ(given_back, 0);

  std::vector<MessageBudget::Charge> burst;
  // Three charges of 50 raise the peak to 150, past the threshold of 100; the sum must still reach
  // zero before the callback runs.
  for (int i = 0; i < 3; ++i) burst.push_back(*budget.charge(50));
  burst.pop_back();
  EXPECT_EQ(given_back, 0) << "not while calls are still counted";
  // The last ones answered from other threads.
  std::thread([&] { burst.clear(); }).join();
  // The join above orders the callback's write before this read, so a plain int is enough.
  EXPECT_EQ(given_back, 1);
  budget.charge(10)->release();
  EXPECT_EQ(given_back, 1) << "once a burst";
}

TEST(MessageBudget, ChargesOutliveTheBudget) {
  std::optional<MessageBudget::Charge> late;
  {
    MessageBudget budget(100);
    // The charge shares ownership of the State, which therefore outlives the budget until the
    // reset below.
    late = budget.charge(10);
  }
  late.reset();  // a late answer after the bridge is gone
}

}  // namespace
}  // namespace window
