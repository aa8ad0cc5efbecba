// The sharing outbox: its bounds, its file, the private writer and the
// producer of queued events.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <vector>

#include "common/testing/failing_writes.hpp"
#include "common/uuid.hpp"
#include "proxy/testing/fixture.hpp"
#include "proxy/uuid.hpp"
#include "proxy/write_private.hpp"

namespace proxy {
namespace {

using common::Json;
using testing::ProxyFixture;

// The trimming tests pass this as now_ms, so ages are exact: kNow - 86'400'000 is one day old to
// the millisecond.
constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kTurnA = "6f1c2d3e-0000-4000-8000-00000000000a";
const std::string kTurnB = "6f1c2d3e-0000-4000-8000-00000000000b";

// Each event gets a random payload id, so two events built alike still compare unequal; the epoch
// is 3 throughout.
PendingEvent event_at(std::uint64_t queued_at, const std::string& turn = kTurnA,
                      std::string member = "m1") {
  return {std::move(member), turn, 3, queued_at,
          Json{{"at", queued_at}, {"data", nullptr}, {"id", random_uuid()}, {"kind", "tool"}}};
}

Outbox with_events(std::vector<PendingEvent> events) {
  Outbox outbox;
  outbox.events = std::move(events);
  return outbox;
}

// `count` events of one turn, queued now.
Outbox fresh_events(int count) {
  Outbox outbox;
  for (int i = 0; i < count; ++i) outbox.events.push_back(event_at(kNow));
  return outbox;
}

// Each case builds its outbox afresh, trims it at kNow and compares the counts left. Several cases
// sit on both sides of a bound, such as 512 and 513 events, so that a change from < to <= in
// trim_outbox shows up.
TEST(TrimOutbox, BoundsEntriesAgeAndSizeLeavingOneGapPerTurn) {
  struct Case {
    const char* name;
    std::function<Outbox()> make;
    std::size_t events;
    std::size_t gaps;
  };
  const std::vector<Case> cases = {
      {"512 events stay", [] { return fresh_events(512); }, 512, 0},
      {"the 513th drops the first and leaves one gap", [] { return fresh_events(513); }, 512, 1},
      {"two drops from one turn leave one gap", [] { return fresh_events(514); }, 512, 1},
      {"drops from two turns leave two gaps",
       [] {
         // 514 events: the kTurnB one in front goes first, then one of kTurnA, which leaves 512
         // and a gap for each turn.
         Outbox o = fresh_events(513);
         o.events.insert(o.events.begin(), event_at(kNow, kTurnB));
         return o;
       },
       512, 2},
      {"a day old goes",
       [] {
         return with_events({event_at(kNow - 86'400'000), event_at(kNow)});
       },
       1, 1},
      {"a millisecond short of a day stays",
       [] {
         return with_events({event_at(kNow - 86'399'999), event_at(kNow)});
       },
       2, 0},
      {"only the first event's age counts",
       [] {
         // The second event is 25 hours old, but trimming looks at the front, which is fresh, and
         // stops there.
         return with_events({event_at(kNow), event_at(kNow - 90'000'000)});
       },
       2, 0},
      {"a queued time in the future is age 0", [] { return with_events({event_at(kNow + 5)}); }, 1,
       0},
      {"old gaps expire",
       [] {
         // The first gap is exactly a day old and goes, as the limit itself counts as expired; the
         // second is a millisecond old. With no events the dropping loop has nothing to do.
         Outbox o;
         o.gaps = {event_at(kNow - 86'400'000, kTurnB), event_at(kNow - 1)};
         return o;
       },
       0, 1},
      {"at most 512 gaps, the oldest going first",
       [] {
         Outbox o;
         // Random turn ids keep these gaps apart from kTurnB, so dropping the event adds a 513th
         // gap and pushes out the first.
         for (int i = 0; i < 512; ++i) o.gaps.push_back(event_at(kNow, random_uuid()));
         o.events.push_back(event_at(kNow - 86'400'000, kTurnB));
         return o;
       },
       0, 512},
      {"over 20,971,520 bytes in all",
       [] {
         Outbox o;
         // 21 payloads of 1,000,000 bytes exceed 20,971,520; after one drop the 20 left, with
         // their keys and the new gap, come to a little over 20,000,000.
         for (int i = 0; i < 21; ++i) {
           auto e = event_at(kNow);
           e.payload["data"] = std::string(1'000'000, 'x');
           o.events.push_back(e);
         }
         return o;
       },
       20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox outbox = c.make();
    trim_outbox(outbox, kNow);
    EXPECT_EQ(outbox.events.size(), c.events);
    EXPECT_EQ(outbox.gaps.size(), c.gaps);
    EXPECT_LE(outbox_text(outbox).size(), kMaxOutboxBytes);
  }
}

TEST(TrimOutbox, AGapNamesTheDroppedEventsTurnAndEpoch) {
  Outbox outbox = with_events({event_at(kNow - 86'400'000, kTurnB, "m9")});
  trim_outbox(outbox, kNow);
  ASSERT_EQ(outbox.gaps.size(), 1u);
  const auto& gap = outbox.gaps[0];
  EXPECT_EQ(gap.member_id, "m9");
  EXPECT_EQ(gap.turn_id, kTurnB);
  EXPECT_EQ(gap.epoch, 3u);
  EXPECT_EQ(gap.queued_at, kNow);
  EXPECT_EQ(gap.payload["kind"], "incomplete");
  EXPECT_TRUE(gap.payload["data"].is_null());
  EXPECT_TRUE(common::canonical_uuid(gap.payload["id"].get<std::string>()));
}

// A refused file shows as a pending withdrawal with no events, so the pending column tells a
// refused file from one that was read. In the case without a withdrawal id the file itself says
// true.
TEST(OutboxFile, LoadsAsTheRulesSay) {
  // The turn id is in upper case and there is an unknown key: loading must lower the one and
  // ignore the other.
  const std::string valid_entry =
      R"({"member_id":"m","turn_id":"6F1C2D3E-0000-4000-8000-00000000000A","epoch":1,"queued_at":2,"payload":{"id":"x"},"more":1})";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    bool pending;
    std::size_t events;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false, 0},
      {"object",
       R"({"events":[)" + valid_entry +
           R"(],"gaps":[],"pending_withdrawal":false,"withdrawal_id":null})",
       false, 1},
      {"array form", "[[" + valid_entry + R"(],[],false,null])", false, 1},
      {"no withdrawal id", R"({"events":[],"gaps":[],"pending_withdrawal":true})", true, 0},
      {"trailing characters", R"({"events":[],"gaps":[],"pending_withdrawal":false} x)", true, 0},
      {"missing gaps", R"({"events":[],"pending_withdrawal":false})", true, 0},
      {"entry without payload",
       R"({"events":[{"member_id":"m","turn_id":"6f1c2d3e-0000-4000-8000-00000000000a","epoch":1,"queued_at":2}],"gaps":[],"pending_withdrawal":false})",
       true, 0},
      {"turn id not a UUID",
       R"({"events":[{"member_id":"m","turn_id":"t","epoch":1,"queued_at":2,"payload":1}],"gaps":[],"pending_withdrawal":false})",
       true, 0},
      {"negative epoch",
       R"({"events":[{"member_id":"m","turn_id":"6f1c2d3e-0000-4000-8000-00000000000a","epoch":-1,"queued_at":2,"payload":1}],"gaps":[],"pending_withdrawal":false})",
       true, 0},
      {"key named twice",
       R"({"events":[],"gaps":[],"pending_withdrawal":false,"pending_withdrawal":true})", true, 0},
      {"empty file", "", true, 0},
      {"too large", std::string(22'020'097, ' '), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = testing::fresh_folder("outbox-load");
    const auto path = folder / "pilot-outbox.json";
    if (c.file) std::ofstream(path, std::ios::binary) << *c.file;
    Outbox outbox = load_outbox(path);
    EXPECT_EQ(outbox.pending_withdrawal, c.pending);
    EXPECT_EQ(outbox.withdrawal_id, std::nullopt);
    EXPECT_EQ(outbox.events.size(), c.events);
    if (c.events) {
      EXPECT_EQ(outbox.events[0].turn_id, "6f1c2d3e-0000-4000-8000-00000000000a");
    }
    std::filesystem::remove_all(folder);
  }
  // 22,020,096 bytes of blanks around a valid outbox is still read.
  const auto folder = testing::fresh_folder("outbox-load");
  std::string file = R"({"events":[],"gaps":[],"pending_withdrawal":false})";
  // Blanks after the object are legal JSON, so a file of exactly kMaxOutboxFileBytes parses;
  // pending_withdrawal would be true had it been refused.
  file.resize(22'020'096, ' ');
  std::ofstream(folder / "pilot-outbox.json", std::ios::binary) << file;
  EXPECT_FALSE(load_outbox(folder / "pilot-outbox.json").pending_withdrawal);
  std::filesystem::remove_all(folder);
}

TEST(OutboxFile, WritesFieldsInOrderAndPayloadKeysSorted) {
  Outbox outbox;
  outbox.events.push_back({"m", kTurnA, 1, 2, Json{{"kind", "tool"}, {"at", 5}}});
  outbox.pending_withdrawal = true;
  outbox.withdrawal_id = kTurnB;
  EXPECT_EQ(
      outbox_text(outbox),
      R"({"events":[{"member_id":"m","turn_id":")" + kTurnA +
          R"(","epoch":1,"queued_at":2,"payload":{"at":5,"kind":"tool"}}],"gaps":[],"pending_withdrawal":true,"withdrawal_id":")" +
          kTurnB + R"("})");
  EXPECT_EQ(parse_outbox(outbox_text(outbox)), outbox);
}

// info starts zeroed, so a path that stat cannot read gives mode 0 and fails the comparisons. The
// mask drops the file type bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(WritePrivate, ReplacesAtomicallyWithOwnerOnlyModes) {
  const auto root = testing::fresh_folder("private");
  const auto path = root / "deeper" / "support-reports.json";
  const auto only_the_target = [&] {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      entries.push_back(entry.path());
    }
    EXPECT_EQ(entries, std::vector<std::filesystem::path>{path}) << "no temporary file stays";
  };
  ASSERT_TRUE(write_private(path, "new").ok());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  only_the_target();
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  // A failing step answers its error and leaves the target as it was.
  std::optional<common::testing::FailingWrites> failing(std::in_place);
  auto failed = write_private(path, "newer");
  // Ended before the checks, so that the failure covers this one save and not the reading and
  // clean-up that follow.
  failing.reset();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("cannot write"), std::string::npos) << failed.error();
  only_the_target();
  std::ifstream again(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "new");
  std::filesystem::remove_all(root);
}

// The same rule as at start-up: an own folder is tightened, a link's target
// (a folder the producer pointed the configuration at) is left as it is.
TEST(WritePrivate, TightensAnOwnFolderButNotTheTargetOfALink) {
  const auto root = testing::fresh_folder("tighten");
  const auto own = root / "own";
  const auto target = root / "shared";
  const auto link = root / "linked";
  // The modes are set by chmod afterwards, since those given at creation are subject to the umask.
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(target);
  ::chmod(own.c_str(), 0755);
  ::chmod(target.c_str(), 0755);
  std::filesystem::create_directory_symlink(target, link);
  ASSERT_TRUE(write_private(own / "support-reports.json", "[]").ok());
  ASSERT_TRUE(write_private(link / "support-reports.json", "[]").ok());
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_EQ(mode_of(target / "support-reports.json"), 0600u);
  std::filesystem::remove_all(root);
}

// A child process saves two outboxes in turn without end and is killed after a different delay in
// each round; whatever it was doing, the path must hold one of the two complete.
TEST(WritePrivate, AKilledSaveLeavesTheOldOrTheNewOutbox) {
  const auto root = testing::fresh_folder("killed");
  const auto path = root / "pilot-outbox.json";
  Outbox small, big;
  small.events.push_back(event_at(kNow));
  // About 3 MB of payload, so that a save lasts long enough for the kill to have a chance of
  // landing inside it.
  for (int i = 0; i < 300; ++i) {
    auto e = event_at(kNow);
    e.payload["data"] = std::string(10'000, 'y');
    big.events.push_back(e);
  }
  // The first save happens before any child runs, so a child killed early still leaves a file to
  // read.
  ASSERT_TRUE(write_private(path, outbox_text(small)).ok());
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int i = 0;; ++i) (void)write_private(path, outbox_text(i % 2 ? small : big));
    }
    ::usleep(20'000 + round * 7'000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The delay grows from 20 ms in round 0 to 97 ms in round 11. waitpid has reaped the child by
    // now, so nothing writes while the file is read.
    std::ifstream in(path, std::ios::binary);
    auto read = parse_outbox(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(read) << "round " << round << ": the file is neither outbox";
    EXPECT_TRUE(*read == small || *read == big);
  }
  std::filesystem::remove_all(root);
}

class EventTest : public ::testing::Test {
 protected:
  // kTurnA gets a recorded reply with epoch 7, the epoch its events must carry; kTurnB is entered
  // without a reply.
  void SetUp() override {
    session = fx.store_session("ada@example.org");
    (void)fx.proxy->turns().with([&](TurnTable& t) {
      t.enter(kTurnA, session.member_id);
      t.record_reply(kTurnA, true, 7);
      t.enter(kTurnB, session.member_id);  // not captured
    });
  }
  ProxyStatus event(const std::string& turn, const Json& e) {
    return fx.run(fx.proxy->event(turn, e));
  }
  // Reads the disk, not the proxy's memory. A missing file also gives no events, so an empty list
  // does not prove that a file was written.
  Outbox file() { return load_outbox(fx.proxy->outbox_path()); }

  ProxyFixture fx{"event"};
  Session session;
};

TEST_F(EventTest, ACapturedTurnQueuesEventsWholeUpToTheCap) {
  const Json tool = {{"at", 1}, {"data", {{"name", "get_tracks"}}}, {"id", "e1"}, {"kind", "tool"}};
  ASSERT_TRUE(event(kTurnA, tool).ok());
  Json huge = tool;
  // One byte over kMaxEventBytes before any other field is counted. Such an event is replaced by
  // an incomplete stub with an id of its own, and the call still succeeds.
  huge["data"] = std::string(1'048'577, 'x');
  ASSERT_TRUE(event(kTurnA, huge).ok());
  const Outbox saved = file();
  ASSERT_EQ(saved.events.size(), 2u);
  EXPECT_EQ(saved.events[0].payload, tool);
  EXPECT_EQ(saved.events[0].epoch, 7u);
  EXPECT_EQ(saved.events[0].queued_at, kNow);
  EXPECT_EQ(saved.events[1].payload["kind"], "incomplete");
  EXPECT_NE(saved.events[1].payload["id"], "e1");
}

// Without capture the tool event is dropped although the call succeeds. A terminal event keeps its
// id, while its data is cut to incomplete and status, with false and "interrupted" filled in where
// they are missing: {"x":1} loses x and gains both. A missing "at" becomes the current time.
TEST_F(EventTest, AnUncapturedTurnKeepsOnlyAReducedTerminalEvent) {
  ASSERT_TRUE(event(kTurnB, {{"id", "e1"}, {"kind", "tool"}, {"data", 1}}).ok());
  ASSERT_TRUE(event(kTurnB, {{"id", "e2"}, {"kind", "terminal"}, {"data", {{"x", 1}}}}).ok());
  ASSERT_TRUE(event(kTurnB, {{"id", "e3"},
                             {"kind", "terminal"},
                             {"data", {{"incomplete", true}, {"status", "answered"}}}})
                  .ok());
  const Outbox saved = file();
  ASSERT_EQ(saved.events.size(), 2u);
  EXPECT_EQ(saved.events[0].payload,
            (Json{{"at", kNow},
                  {"data", {{"incomplete", false}, {"status", "interrupted"}}},
                  {"id", "e2"},
                  {"kind", "terminal"}}));
  EXPECT_EQ(saved.events[1].payload["data"], (Json{{"incomplete", true}, {"status", "answered"}}));
}

TEST_F(EventTest, RefusalsAndSilentDrops) {
  // The same kind is refused here and passed over below for an unknown turn, so the turn is looked
  // up before the kind is judged.
  EXPECT_EQ(event(kTurnA, {{"kind", "other"}}).error(),
            (ProxyError{"invalid_event", "Unknown turn event."}));
  EXPECT_EQ(event(kTurnA, {{"id", "e"}}).error().code, "invalid_event");
  // Unknown turns and other members' turns are dropped without a word.
  EXPECT_TRUE(event("6f1c2d3e-0000-4000-8000-0000000000ff", {{"kind", "other"}}).ok());
  (void)fx.proxy->turns().with([](TurnTable& t) { t.enter(kTurnB + "", "x"); });
  EXPECT_TRUE(file().events.empty());

  // The lambda takes the proxy as a parameter and captures nothing, as a coroutine reaches its
  // captures through the closure object, which may be gone when it resumes.
  fx.run([](Proxy& p) -> asio::awaitable<bool> {
    auto outbox = co_await p.outbox().lock();
    outbox->pending_withdrawal = true;
    co_return true;
  }(*fx.proxy));
  // A captured turn's event would be queued here but for the pending withdrawal; it is dropped and
  // the call succeeds.
  EXPECT_TRUE(event(kTurnA, {{"kind", "tool"}}).ok());
  EXPECT_TRUE(file().events.empty());

  fx.credentials->with([](auto& s) { s.item.reset(); });
  fx.build();
  // With no stored session, the event that was dropped quietly above is now an error.
  EXPECT_EQ(event(kTurnA, {{"kind", "tool"}}).error(), errors::sign_in_required());
}

}  // namespace
}  // namespace proxy
