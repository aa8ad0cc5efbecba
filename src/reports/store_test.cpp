// The report queue's rules: reading its file, queueing with its limits,
// pruning by age, status changes, sign-in, and saves that fail or overflow.

#include "reports/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/temp_folder.hpp"
#include "proxy/write_private.hpp"

namespace reports {
namespace {

using common::Json;
// The store takes the time as an argument and has no clock of its own here, so the tests can set
// an age to the exact millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr const char* kOwner = "member-a";

// Pads the number to twelve digits behind fixed groups, so uuid(7) ends in "000000000007". The
// result is 36 characters plus the terminator, within the 40 of the buffer, as long as the number
// is not negative.
std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Two calls with the same number build equal content, which the store must take as a resubmission;
// a changed description under the same id makes a conflict. The turn id comes from 900 + n, so
// payload(1) carries uuid(901) and a mix-up of the two ids would show.
Json payload(int n, std::string description = "It froze.") {
  return Json{{"id", uuid(n)},
              {"origin", "answer"},
              {"description", std::move(description)},
              {"turn_id", uuid(900 + n)},
              {"diagnostics_consent", nullptr},
              {"app_version", "0.2.13"}};
}

class ReportStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / "support-reports.json"; }
  // Each call builds a new store over the same path, so a second call in a test stands for a
  // restart. The writer captures the fixture, so a store must not be used after its test ends.
  std::unique_ptr<ReportStore> open() {
    return ReportStore::open(file(),
                             [this](const std::filesystem::path& path, std::string_view bytes) {
                               ++writes_;
                               // The count goes up before this check, so refused writes are
                               // counted too. A refused write never reaches the disk, which leaves
                               // the earlier file in place.
                               if (fail_writes_)
                                 return common::Status<std::string>(common::err("disk full"));
                               return proxy::write_private(path, bytes);
                             });
  }
  void write_file(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }

  common::testing::TempFolder folder_;
  int writes_ = 0;
  bool fail_writes_ = false;
};

TEST_F(ReportStoreTest, OpensMissingAsEmptyAndDamagedAsUnreadable) {
  // Nothing has been written yet, so this is the missing-file case, which must not be mistaken for
  // a damaged one.
  auto store = open();
  EXPECT_FALSE(store->unreadable());
  EXPECT_TRUE(store->reports().empty());

  // A receipt the reader accepts, shared by good and bad rows, so that a missing or repeated owner
  // is what makes those rows fail.
  const std::string receipt =
      R"({"id":")" + uuid(1) +
      R"(","origin":"answer","turn_id":null,"created_at":5,"status":"queued"})";
  // The flag says whether the text is readable. Unknown keys such as "later" are passed over,
  // while a repeated known key, a fractional time or a status in the wrong case spoils the whole
  // file, not just its one report.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"{}", false},
      {"[] x", false},
      {R"([{"receipt":)" + receipt + "}]", false},                             // no owner
      {R"([{"owner":"a","receipt":)" + receipt + R"(,"owner":"b"}])", false},  // owner twice
      {R"([{"owner":"a","receipt":{"id":"nope","origin":"a","created_at":1,"status":"queued"}}])",
       false},
      {R"([{"owner":"a","receipt":{"id":")" + uuid(1) +
           R"(","origin":"a","created_at":1.5,"status":"queued"}}])",
       false},
      {R"([{"owner":"a","receipt":{"id":")" + uuid(1) +
           R"(","origin":"a","created_at":1,"status":"Queued"}}])",
       false},
      {"[]", true},
      {R"([{"owner":"a","receipt":)" + receipt + R"(,"payload":{"x":1},"later":2}])", true},
      // The array form of both records.
      {R"([["a",[")" + uuid(1) + R"(","answer",null,5,"deleting"]]])", true},
  };
  for (const auto& [text, readable] : cases) {
    write_file(text);
    auto reopened = open();
    EXPECT_EQ(reopened->unreadable(), !readable) << text;
  }
  write_file(std::string(kMaxFileBytes + 1, ' '));
  EXPECT_TRUE(open()->unreadable());
}

TEST_F(ReportStoreTest, AnUnreadableQueueRefusesUntilASaveReplacesIt) {
  write_file("{}");
  auto store = open();
  // The file holds valid JSON, but an object where the list should be. Queueing has to refuse
  // here, because its save would replace a file whose reports were never read.
  auto queued = store->enqueue_report(kOwner, payload(1), kNow);
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error().code, "report_storage_failed");
  EXPECT_FALSE(store->signed_in(kOwner).ok());
  // An explicit save is the way out of the unreadable state: it replaces the file, and the same
  // report that was refused above is then accepted.
  ASSERT_TRUE(store->save_empty().ok());  // sign-out
  EXPECT_TRUE(store->enqueue_report(kOwner, payload(1), kNow).ok());
}

TEST_F(ReportStoreTest, QueueingResubmissionsConflictsAndTheOpenLimit) {
  auto store = open();
  auto first = store->enqueue_report(kOwner, payload(1), kNow);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(to_json(first.value()).dump(),
            R"({"id":")" + uuid(1) + R"(","origin":"answer","turn_id":")" + uuid(901) +
                R"(","created_at":1700000000000,"status":"queued"})");

  // The same input again answers the first receipt, saving nothing.
  const int writes = writes_;
  // The later time must not reach the receipt: created_at stays at kNow, not kNow + 5000, so
  // resubmitting cannot postpone a report's expiry.
  auto again = store->enqueue_report(kOwner, payload(1), kNow + 5000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->created_at, first->created_at);
  EXPECT_EQ(writes_, writes + 1);  // the prune's save only

  EXPECT_EQ(store->enqueue_report(kOwner, payload(1, "Other words."), kNow).error().code,
            "report_conflict");
  // Ids are unique across all owners, so even identical content is a conflict when another member
  // already filed that id.
  EXPECT_EQ(store->enqueue_report("member-b", payload(1), kNow).error().code, "report_conflict");
  EXPECT_EQ(store->enqueue_report(kOwner, Json{{"id", "x"}}, kNow).error().code, "invalid_report");

  // Once received (payload dropped), even different content gets the receipt.
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::Received).ok());
  auto received = store->enqueue_report(kOwner, payload(1, "Other words."), kNow);
  ASSERT_TRUE(received.ok());
  EXPECT_EQ(received->status, ReportStatus::Received);

  // 19 open reports: one more goes in; at 20 the next is refused. A
  // received one does not count, a deleting one does.
  for (int n = 2; n <= 20; ++n) ASSERT_TRUE(store->enqueue_report(kOwner, payload(n), kNow).ok());
  // Withdrawing report 2 must keep the count at 19. If deleting reports were left out, only 18
  // would be open, report 21 would make 19, and report 22 would wrongly fit.
  ASSERT_TRUE(store->update(kOwner, uuid(2), ReportStatus::Deleting).ok());
  ASSERT_TRUE(store->enqueue_report(kOwner, payload(21), kNow).ok());  // the 20th open one
  auto full = store->enqueue_report(kOwner, payload(22), kNow);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, "report_queue_full");
  EXPECT_EQ(full.error().message,
            "Twenty reports are waiting. Wait for them to send or cancel one.");
}

TEST_F(ReportStoreTest, PayloadWithoutOriginIsFiledFromSettings) {
  auto store = open();
  // An origin that is not text is replaced by "settings" instead of being refused, and an absent
  // turn id stays empty. The id is the one usable member here, so filing does not insist on a
  // description.
  auto queued = store->enqueue_report(kOwner, Json{{"id", uuid(3)}, {"origin", 7}}, kNow);
  ASSERT_TRUE(queued.ok());
  EXPECT_EQ(queued->origin, "settings");
  EXPECT_FALSE(queued->turn_id);
}

TEST_F(ReportStoreTest, PruneExpiresAtSevenDaysAndRemovesAtThirty) {
  // One day in milliseconds: 7 * kDay is 604'800'000, equal to kExpireAfterMs, and 30 * kDay is
  // 2'592'000'000, equal to kRemoveAfterMs.
  constexpr std::int64_t kDay = 86'400'000;
  struct Case {
    std::int64_t age;
    ReportStatus status;
    std::optional<ReportStatus> after;  // none: removed
  };
  // Both limits are inclusive: one millisecond short changes nothing, the exact age does. Received
  // reports skip expiry and go at thirty days, but a deleting one stays even then. The negative
  // age checks that a creation time ahead of the clock counts as young and does not wrap round to
  // a huge unsigned age.
  const std::vector<Case> cases = {
      {7 * kDay - 1, ReportStatus::Queued, ReportStatus::Queued},
      {7 * kDay, ReportStatus::Queued, ReportStatus::Expired},
      {7 * kDay, ReportStatus::NeedsSignIn, ReportStatus::Expired},
      {7 * kDay, ReportStatus::Failed, ReportStatus::Expired},
      {7 * kDay, ReportStatus::Received, ReportStatus::Received},
      {30 * kDay - 1, ReportStatus::Received, ReportStatus::Received},
      {30 * kDay, ReportStatus::Received, std::nullopt},
      {30 * kDay, ReportStatus::Deleting, ReportStatus::Deleting},
      {-5000, ReportStatus::Queued, ReportStatus::Queued},  // created in the future
  };
  std::vector<PendingReport> list;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto status = cases[i].status;
    // Only statuses that may still be delivered get a payload, so that the check for a dropped
    // payload after expiry starts from a report that had one.
    const bool keeps = status == ReportStatus::Queued || status == ReportStatus::NeedsSignIn ||
                       status == ReportStatus::Failed;
    list.push_back({kOwner,
                    {uuid(static_cast<int>(i)), "answer", std::nullopt,
                     static_cast<std::uint64_t>(kNow - cases[i].age), status},
                    keeps ? std::optional<Json>(payload(static_cast<int>(i))) : std::nullopt});
  }
  auto store = open();
  // Saving the list directly bypasses the checks and the pruning of enqueue_report, which is how
  // reports of any age and status get into the store.
  ASSERT_TRUE(store->save(list).ok());
  ASSERT_TRUE(store->prune(kNow).ok());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Pruning removes entries and shifts the later ones, so each report is looked up by id and not
    // by its index. The pointer refers into the store's own list and holds only until the next
    // change.
    const PendingReport* found = nullptr;
    for (const auto& report : store->reports()) {
      if (report.receipt.id == uuid(static_cast<int>(i))) found = &report;
    }
    if (!cases[i].after) {
      EXPECT_EQ(found, nullptr) << i;
      continue;
    }
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->receipt.status, *cases[i].after) << i;
    if (*cases[i].after == ReportStatus::Expired) {
      EXPECT_FALSE(found->payload) << i;
    }
  }
}

TEST_F(ReportStoreTest, StatusChanges) {
  auto store = open();
  ASSERT_TRUE(store->enqueue_report(kOwner, payload(1), kNow).ok());
  // Needing a sign-in only pauses delivery, so the payload must survive it; withdrawal below drops
  // it, as it will not be sent any more.
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::NeedsSignIn).ok());
  EXPECT_TRUE(store->reports()[0].payload);
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::Deleting).ok());
  EXPECT_FALSE(store->reports()[0].payload);
  // A delivery outcome after the withdrawal does not undo it.
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::Received).ok());
  EXPECT_EQ(store->reports()[0].receipt.status, ReportStatus::Deleting);
  // Deleted is the outcome a deleting report does accept. The report stays in the list afterwards
  // with its final status.
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::Deleted).ok());
  EXPECT_EQ(store->reports()[0].receipt.status, ReportStatus::Deleted);
  // Another owner's id changes nothing.
  ASSERT_TRUE(store->update("member-b", uuid(1), ReportStatus::Queued).ok());
  EXPECT_EQ(store->reports()[0].receipt.status, ReportStatus::Deleted);
}

TEST_F(ReportStoreTest, SignInKeepsTheMembersReportsAndRequeuesThem) {
  auto store = open();
  ASSERT_TRUE(store->enqueue_report(kOwner, payload(1), kNow).ok());
  ASSERT_TRUE(store->enqueue_report("member-b", payload(2), kNow).ok());
  ASSERT_TRUE(store->update(kOwner, uuid(1), ReportStatus::NeedsSignIn).ok());
  // Signing in does two things in one step: it drops the reports of every other member, here
  // report 2, and puts this member's NeedsSignIn reports back to Queued so that next_for offers
  // them again.
  ASSERT_TRUE(store->signed_in(kOwner).ok());
  ASSERT_EQ(store->reports().size(), 1u);
  EXPECT_EQ(store->reports()[0].receipt.status, ReportStatus::Queued);
  EXPECT_TRUE(store->next_for(kOwner));
  EXPECT_FALSE(store->next_for("member-b"));
}

TEST_F(ReportStoreTest, FailedAndOversizedSavesLeaveTheQueueAsItWas) {
  auto store = open();
  ASSERT_TRUE(store->enqueue_report(kOwner, payload(1), kNow).ok());
  fail_writes_ = true;
  // The list in memory changes only after a successful write, so the second report must leave no
  // trace in the receipts.
  auto failed = store->enqueue_report(kOwner, payload(2), kNow);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "report_storage_failed");
  EXPECT_EQ(store->receipts_for(kOwner).size(), 1u);

  fail_writes_ = false;
  Json huge = payload(3);
  // The blob alone is as long as the whole file may be, so the surrounding JSON is certain to push
  // the text over the limit. This shares its error code with the limit of twenty reports; only the
  // message tells them apart.
  huge["diagnostics"] = Json{{"blob", std::string(kMaxFileBytes, 'x')}};
  auto over = store->enqueue_report(kOwner, huge, kNow);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, "report_queue_full");
  EXPECT_EQ(over.error().message,
            "The report queue is full. Wait for pending reports to send or cancel one.");
  EXPECT_EQ(store->receipts_for(kOwner).size(), 1u);

  // What was saved reads back the same after a restart.
  auto reopened = open();
  // Comparing the written texts covers owner, receipt and payload of every report at once, without
  // an equality operator for the records.
  EXPECT_EQ(write_reports(reopened->reports()), write_reports(store->reports()));
}

}  // namespace
}  // namespace reports
