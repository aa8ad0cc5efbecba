/*
 * Runs the thread store against real files in a folder of its own and checks what lands on disk as
 * well as what is returned. A test seeds the index with write_index_entries, or a raw file with
 * write, runs a save, load, prune or command, and reads the outcome back with index, read and
 * mode. Since the store remembers nothing between calls, the files are the only state the steps of
 * a test share. Times go in as plain seconds, so ages and openings need neither a clock nor
 * waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <set>

#include "common/files.hpp"
#include "common/testing/failing_writes.hpp"
#include "threads/commands.hpp"
#include "threads/prune.hpp"
#include "threads/store.hpp"

namespace threads {
namespace {

namespace fs = std::filesystem;

// In seconds, the unit of saved_at and last_opened. With "now" at 100 * kDay, the prune age can be
// subtracted from it without wrapping below zero.
constexpr std::uint64_t kDay = 24 * 60 * 60;

// A fresh configuration folder per test; the thread folder inside it is not
// created until the store creates it.
class StoreTest : public ::testing::Test {
 protected:
  // The random number keeps runs at the same time out of each other's folders. folder_ lies two
  // levels below root_, so a first save has to create both "config" and "threads".
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("kelvara-threads-" + std::to_string(random()));
    fs::create_directories(root_);
    folder_ = root_ / "config" / "threads";
  }
  // The owner's rights come back first, as a root_ without them could not be emptied. The removal
  // reports into an error code, so a file that will not go does not throw out of the teardown.
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A file that cannot be opened reads as empty text, so a comparison with expected content fails
  // instead of throwing.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Permission bits only, without the file type. For a missing path stat fails and the zeroed
  // struct gives 0, which equals none of the expected modes.
  static unsigned mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }
  // One exchange is enough for a thread with something to store; `at` also serves as a mark that
  // tells which save a later load returns.
  static Thread thread_saved_at(std::uint64_t at, std::string question = "q") {
    Thread thread;
    Exchange exchange;
    exchange.question = std::move(question);
    thread.exchanges.push_back(std::move(exchange));
    thread.saved_at = at;
    return thread;
  }
  // Also creates the thread folder, which tests rely on before they call write, as an ofstream
  // makes no folder. A failed ASSERT leaves only this helper, not the test that called it.
  void write_index_entries(std::uint64_t next, std::vector<Entry> entries) {
    ASSERT_TRUE(write_index(folder_, Index{next, std::move(entries)}).ok());
  }
  // Reads the file anew at each call. A missing or damaged index looks empty here, so check the
  // size, or use at(), before trusting entries[0].
  Index index() const { return read_index(folder_); }

  fs::path root_;
  fs::path folder_;
};

TEST_F(StoreTest, FirstSaveCreatesPrivateFoldersTheFileAndThePrettyIndex) {
  // save takes no clock: the last_opened of 100 in the index below comes from the thread's
  // saved_at. Number 0 went to this thread, so "next" is already 1.
  ASSERT_TRUE(save(folder_, "set-a", std::nullopt, thread_saved_at(100)).ok());
  EXPECT_EQ(mode(root_ / "config"), 0700u);
  EXPECT_EQ(mode(folder_), 0700u);
  EXPECT_EQ(mode(folder_ / "index.json"), 0600u);
  EXPECT_EQ(mode(folder_ / "thread-0.json"), 0600u);
  EXPECT_EQ(read(folder_ / "index.json"), R"({
  "next": 1,
  "entries": [
    {
      "id": "set-a",
      "path": null,
      "file": "thread-0.json",
      "last_opened": 100
    }
  ]
})");
  // The whole text is compared, which fixes the key order, the indentation and that absent values
  // are written as null rather than left out.
  EXPECT_EQ(read(folder_ / "thread-0.json"), R"({
  "exchanges": [
    {
      "question": "q",
      "answer": null,
      "error": null
    }
  ],
  "goal": null,
  "saved_at": 100,
  "note": [],
  "next_bullet": 0,
  "outcomes": []
})");
  EXPECT_FALSE(fs::exists(folder_ / "index.tmp"));
  EXPECT_FALSE(fs::exists(folder_ / "thread-0.tmp"));
}

TEST_F(StoreTest, ANewSetSkipsNamesAlreadyTaken) {
  // Numbering starts at 2, but 2 is held by a folder and 3 by a file the index does not know. The
  // thread therefore gets 4 and "next" becomes 5.
  write_index_entries(2, {});
  fs::create_directory(folder_ / "thread-2.json");
  write(folder_ / "thread-3.json", "x");
  ASSERT_TRUE(save(folder_, "set-a", "/a.als", thread_saved_at(5)).ok());
  EXPECT_EQ(index().next, 5u);
  EXPECT_EQ(index().entries.at(0).file, "thread-4.json");
  EXPECT_EQ(read(folder_ / "thread-3.json"), "x");
}

TEST_F(StoreTest, APathFindsTheEntryAndReKeysIt) {
  ASSERT_TRUE(save(folder_, "A", "/p.als", thread_saved_at(1)).ok());
  // "B" matches no id, but its path matches A's entry. That entry takes the new id and keeps
  // thread-0.json, so no second entry appears.
  ASSERT_TRUE(save(folder_, "B", "/p.als", thread_saved_at(2)).ok());
  ASSERT_EQ(index().entries.size(), 1u);
  EXPECT_EQ(index().entries[0].id, "B");
  EXPECT_EQ(index().entries[0].file, "thread-0.json");
  // Without a path only the id can match, which proves the new id was written to disk; saved_at 2
  // shows that B's thread replaced A's.
  auto by_id = load(folder_, "B", std::nullopt, 3);
  ASSERT_TRUE(by_id.ok() && by_id.value());
  EXPECT_EQ(by_id.value()->saved_at, 2u);

  // Loading by path renames the entry too, and writes the index: the id becomes "C" and
  // last_opened the 4 passed as the current time.
  auto by_path = load(folder_, "C", "/p.als", 4);
  ASSERT_TRUE(by_path.ok() && by_path.value());
  EXPECT_EQ(index().entries[0].id, "C");
  EXPECT_EQ(index().entries[0].last_opened, 4u);
}

TEST_F(StoreTest, OnlyANonEmptyPathReplacesTheStoredOne) {
  // An empty path counts as no path and is stored as null.
  ASSERT_TRUE(save(folder_, "A", "", thread_saved_at(1)).ok());
  EXPECT_EQ(index().entries[0].path, std::nullopt);
  // The steps run in order on one entry, each starting from the path the step before left: none
  // and "" both keep "/one.als", and only "/two.als" replaces it.
  const struct {
    std::optional<std::string> path;
    std::optional<std::string> stored;
  } steps[] = {{"/one.als", "/one.als"},
               {std::nullopt, "/one.als"},
               {"", "/one.als"},
               {"/two.als", "/two.als"}};
  for (const auto& step : steps) {
    ASSERT_TRUE(save(folder_, "A", step.path, thread_saved_at(2)).ok());
    EXPECT_EQ(index().entries[0].path, step.stored);
  }
}

TEST_F(StoreTest, LoadingAnUnknownSetAnswersNoneAndWritesNothing) {
  auto loaded = load(folder_, "A", "/p.als", 9);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value());
  // With no entry there is no opening to record, so a load must not even create the folder.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(StoreTest, LoadingAMissingFileAnswersNoneAndRecordsTheOpening) {
  // The index names a file that was never written. The entry survives the load and still gets the
  // new opening time, 77.
  write_index_entries(1, {{"A", std::nullopt, "thread-0.json", 1}});
  auto loaded = load(folder_, "A", std::nullopt, 77);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value());
  EXPECT_EQ(index().entries[0].last_opened, 77u);
}

TEST_F(StoreTest, AThreadThatDoesNotParseIsMovedAsideAndTheNextSaveStartsAfresh) {
  ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(1)).ok());
  // Well-formed JSON, but "question" appears twice in one exchange, which the reader refuses.
  write(folder_ / "thread-0.json",
        R"({"exchanges":[{"question":"q","question":"r"}],"saved_at":1})");
  auto loaded = load(folder_, "A", std::nullopt, 2);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded.value());
  EXPECT_FALSE(fs::exists(folder_ / "thread-0.json"));
  EXPECT_TRUE(fs::exists(folder_ / "thread-0.json.corrupt"));

  // The set must be usable again after its file was moved aside: a new save stores a thread that
  // the next load finds.
  ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(3)).ok());
  EXPECT_TRUE(load(folder_, "A", std::nullopt, 4).value().has_value());
}

TEST_F(StoreTest, AThreadThatIsNotUtf8FailsTheLoadAndStaysInPlace) {
  ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(1)).ok());
  // The byte c3 opens a two-byte UTF-8 sequence that the closing quote does not complete. Unlike a
  // thread that does not parse, this is an error that names the file, and the file is not moved.
  write(folder_ / "thread-0.json", "{\"exchanges\":[],\"saved_at\":1,\"goal\":\"\xc3\"}");
  auto loaded = load(folder_, "A", std::nullopt, 2);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().find("thread-0.json"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder_ / "thread-0.json"));
}

TEST_F(StoreTest, ThreadFileDefaultsAndRequiredKeys) {
  const struct {
    std::string_view text;
    bool loads;
  } cases[] = {
      {R"({"exchanges":[],"saved_at":5})", true},
      {R"([[],null,5])", true},
      {R"([[],null])", false},
      {R"([[],null,5,[],0,[],1])", false},
      {R"({"saved_at":5})", false},
      {R"({"exchanges":[]})", false},
      {R"({"exchanges":[],"saved_at":5,"x":1,"x":2})", false},
      {R"({"exchanges":[],"saved_at":5,"next_bullet":-1})", false},
      {R"({"exchanges":[],"saved_at":5} {})", false},
  };
  for (const auto& c : cases) {
    auto thread = parse_thread(c.text);
    EXPECT_EQ(thread.ok(), c.loads) << c.text;
    // Goes on only with a parsed thread, as the checks below reach into its value.
    if (!thread.ok() || !c.loads) continue;
    EXPECT_EQ(thread->goal, std::nullopt);
    EXPECT_TRUE(thread->note.empty());
    EXPECT_EQ(thread->next_bullet, 0u);
    EXPECT_TRUE(thread->outcomes.empty());
  }
}

TEST_F(StoreTest, AnIndexWithoutItsRequiredKeysReadsAsEmpty) {
  const std::string_view unusable[] = {
      R"({"entries":[]})",
      R"({"next":1})",
      R"({"next":1,"entries":[{"path":null,"file":"thread-0.json","last_opened":1}]})",
      R"({"next":1,"entries":[{"id":"A","path":null,"last_opened":1}]})",
      R"({"next":1,"entries":[{"id":"A","path":null,"file":"thread-0.json"}]})",
      R"({"next":1,"entries":[],"entries":[]})",
      R"({"next":1,"entries":[["A",null,"thread-0.json"]]})",
  };
  // The raw writes below do not create the folder.
  fs::create_directories(folder_);
  for (std::string_view text : unusable) {
    write(folder_ / "index.json", text);
    // The same file seen both ways: read_index hides the damage behind an empty index, while
    // read_index_file also says that there was some.
    EXPECT_TRUE(read_index(folder_).entries.empty()) << text;
    EXPECT_TRUE(read_index_file(folder_).damage.has_value()) << text;
  }
  // The list form of an index with one entry. It needs all four values of the entry; the last text
  // above stops after three and is refused.
  write(folder_ / "index.json", R"([1,[["A",null,"thread-0.json",4]]])");
  EXPECT_EQ(read_index(folder_).entries.at(0).last_opened, 4u);
}

// A damaged index is kept aside rather than overwritten: the other sets'
// threads stay reachable by hand, and nothing is deleted.
TEST_F(StoreTest, ADamagedIndexIsMovedAsideBeforeANewOneIsWritten) {
  fs::create_directories(folder_);
  write(folder_ / "index.json", "{not json");
  ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(1)).ok());
  EXPECT_EQ(read(folder_ / "index.json.corrupt"), "{not json");
  EXPECT_EQ(index().entries.size(), 1u);

  // The name "index.json.corrupt" is taken by now, so the second damaged index gets ".1" and the
  // first copy keeps its content.
  write(folder_ / "index.json", "{again");
  ASSERT_TRUE(save(folder_, "B", std::nullopt, thread_saved_at(2)).ok());
  EXPECT_EQ(read(folder_ / "index.json.corrupt"), "{not json");
  EXPECT_EQ(read(folder_ / "index.json.corrupt.1"), "{again");
}

// An index names files only by bare names the store chose; anything else
// could make the store read, replace or delete a file outside its folder.
TEST_F(StoreTest, AnEntryNamingAnythingButAThreadFileHasNoFile) {
  const fs::path outside = root_ / "outside.json";
  const std::string kept = R"({"exchanges":[],"saved_at":1,"goal":"mine"})";
  // The first two lead to the file outside: joining an absolute path drops the folder before it,
  // and "../../" climbs from config/threads to root_. The others are a name with a slash, one
  // without a number, one with a letter in it, and the index itself.
  const std::string names[] = {outside.string(), "../../outside.json", "thread-0.json/..",
                               "thread-.json",   "thread-1x.json",     "index.json"};
  for (const std::string& name : names) {
    write(outside, kept);
    // A thread-0.json left by the round before would hold number 0, and the save below would then
    // choose another name.
    fs::remove_all(folder_);
    write_index_entries(0, {{"A", std::nullopt, name, 0}});
    auto loaded = load(folder_, "A", std::nullopt, 1);
    ASSERT_TRUE(loaded.ok()) << name;
    EXPECT_FALSE(loaded.value()) << name;

    ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(2)).ok()) << name;
    EXPECT_EQ(index().entries.at(0).file, "thread-0.json") << name;
    EXPECT_EQ(read(outside), kept) << name;

    // The save gave the entry a proper file name, so the bad one is put back for prune. Opened at
    // 0, the entry is old: it is dropped and counted, but the file it points to stays.
    write_index_entries(0, {{"A", std::nullopt, name, 0}});
    auto pruned = prune(folder_, 100 * kDay);
    ASSERT_TRUE(pruned.ok());
    EXPECT_EQ(pruned.value(), 1u) << name;
    EXPECT_TRUE(index().entries.empty()) << name;
    EXPECT_EQ(read(outside), kept) << name;
  }
}

TEST_F(StoreTest, PruneAgeIsMeasuredFromTheLastOpeningInTheIndex) {
  const std::uint64_t now = 100 * kDay;
  const struct {
    std::uint64_t last_opened;
    bool old;
  } cases[] = {{now - kPruneAgeSeconds, true},
               {now - kPruneAgeSeconds + 1, false},
               {now + 5, false},
               {0, true}};
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    // saved_at is `now` in each case, so an age taken from the thread file would never be old;
    // only last_opened in the index varies.
    ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(now)).ok());
    write_index_entries(1, {{"A", std::nullopt, "thread-0.json", c.last_opened}});
    auto pruned = prune(folder_, now);
    ASSERT_TRUE(pruned.ok());
    EXPECT_EQ(pruned.value(), c.old ? 1u : 0u) << c.last_opened;
    EXPECT_EQ(fs::exists(folder_ / "thread-0.json"), !c.old) << c.last_opened;
  }
}

TEST_F(StoreTest, PruneSlimsAThreadWorthKeepingToItsNote) {
  const struct {
    std::string_view text;
    std::string_view slimmed;  // empty: deleted
  } cases[] = {
      {R"({"exchanges":[{"question":"q"}],"goal":"","saved_at":7,"next_bullet":3})",
       "{\"exchanges\":[],\"goal\":\"\",\"saved_at\":7,\"note\":[],\"next_bullet\":3,"
       "\"outcomes\":[]}"},
      {R"({"exchanges":[{"question":"q"}],"saved_at":7,"note":[["b0","move","t",1,true]]})",
       "{\"exchanges\":[],\"goal\":null,\"saved_at\":7,\"note\":[{\"id\":\"b0\",\"kind\":"
       "\"move\",\"text\":\"t\",\"at\":1,\"hers\":true}],\"next_bullet\":0,\"outcomes\":[]}"},
      {R"({"exchanges":[{"question":"q"}],"saved_at":7})", ""},
      {R"({"exchanges":[],"saved_at":7,"goal":null,"note":[],"outcomes":[]})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    write_index_entries(1, {{"A", std::nullopt, "thread-0.json", 0}});
    write(folder_ / "thread-0.json", c.text);
    auto pruned = prune(folder_, 40 * kDay);
    ASSERT_TRUE(pruned.ok());
    EXPECT_EQ(pruned.value(), 1u) << c.text;
    if (c.slimmed.empty()) {
      EXPECT_FALSE(fs::exists(folder_ / "thread-0.json")) << c.text;
      EXPECT_TRUE(index().entries.empty()) << c.text;
      continue;
    }
    auto slimmed = parse_thread(read(folder_ / "thread-0.json"));
    ASSERT_TRUE(slimmed.ok());
    // Parsed and dumped again, so the comparison does not depend on how the file is indented.
    EXPECT_EQ(common::dump_compact(to_json(slimmed.value())), c.slimmed);
    EXPECT_EQ(index().entries.size(), 1u);
    // Already slim: the next start-up leaves it as it is and counts nothing.
    EXPECT_EQ(prune(folder_, 41 * kDay).value(), 0u);
  }
}

TEST_F(StoreTest, PruneDropsAnEntryWhoseFileIsGoneAndKeepsOneItCannotDelete) {
  write_index_entries(
      2, {{"gone", std::nullopt, "thread-0.json", 0}, {"stuck", std::nullopt, "thread-1.json", 0}});
  // A folder with something in it stands where the file should be, which a plain file removal
  // cannot take away, even for root.
  fs::create_directories(folder_ / "thread-1.json" / "inside");
  auto pruned = prune(folder_, 40 * kDay);
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(pruned.value(), 1u);
  ASSERT_EQ(index().entries.size(), 1u);
  EXPECT_EQ(index().entries[0].id, "stuck");
  // The stuck entry is tried again and fails again; a failure is not counted.
  EXPECT_EQ(prune(folder_, 40 * kDay).value(), 0u);
}

TEST_F(StoreTest, WriteAtomicallyLeavesOnlyThePrivateTarget) {
  fs::create_directories(folder_);
  // A leftover of another writer is neither reused nor changed.
  write(folder_ / "preferences.tmp", "stale");
  // Unusual rights on the leftover make a change of its mode show up as well as a change of its
  // text.
  fs::permissions(folder_ / "preferences.tmp", fs::perms::all);
  ASSERT_TRUE(common::write_atomically(folder_ / "preferences.json", "{}").ok());
  EXPECT_EQ(read(folder_ / "preferences.json"), "{}");
  EXPECT_EQ(mode(folder_ / "preferences.json"), 0600u);
  EXPECT_EQ(read(folder_ / "preferences.tmp"), "stale");
  EXPECT_EQ(mode(folder_ / "preferences.tmp"), 0777u);

  // A target without an extension works too, and the listing below shows that neither write left a
  // temporary file of its own.
  ASSERT_TRUE(common::write_atomically(folder_ / "noext", "x").ok());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"noext", "preferences.json", "preferences.tmp"}));
  EXPECT_FALSE(common::write_atomically(root_ / "missing" / "a.json", "x").ok());
}

// Writes that fail (even for root) leave the index as it was.
TEST_F(StoreTest, AFailedWriteLeavesTheIndexAsItWas) {
  ASSERT_TRUE(save(folder_, "A", std::nullopt, thread_saved_at(1)).ok());
  const std::string before = read(folder_ / "index.json");
  {
    // Writes fail only inside this block; the checks after it need the disk to work normally
    // again.
    common::testing::FailingWrites failing;
    EXPECT_FALSE(save(folder_, "B", std::nullopt, thread_saved_at(2)).ok());
    // A load writes too, as it records the opening, so it fails here although the thread itself
    // could be read.
    EXPECT_FALSE(load(folder_, "A", std::nullopt, 3).ok());
    EXPECT_FALSE(save(folder_, "A", std::nullopt, thread_saved_at(4)).ok());
  }
  EXPECT_EQ(read(folder_ / "index.json"), before);
  EXPECT_FALSE(fs::exists(folder_ / "thread-1.json"));
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "a failed write leaves no temporary file";
  }
}

TEST_F(StoreTest, CommandsReadTheRecordsAndAnswerTheThreadCompactly) {
  // The commands take the configuration folder, not the thread folder: they work in "threads"
  // below it, which is folder_.
  const fs::path config = root_ / "config";
  // The exchange goes in as a list and comes back below as an object with named keys. The 4
  // returns as next_bullet, and the 50 passed to the save as saved_at.
  SaveThreadArgs args{"A",
                      "/set.als",
                      common::Json::parse(R"([["q","a",null,"t"]])"),
                      "louder",
                      common::Json::parse(R"([])"),
                      4,
                      common::Json::parse(R"([])")};
  ASSERT_TRUE(save_thread_command(config, args, 50).ok());
  auto loaded = load_thread_command(config, "A", std::nullopt, 60);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(common::dump_compact(loaded.value()),
            R"({"exchanges":[{"question":"q","answer":"a","error":null,"turnId":"t"}],)"
            R"("goal":"louder","saved_at":50,"note":[],"next_bullet":4,"outcomes":[]})");
  // A set without a thread is answered with JSON null, not with an error.
  EXPECT_EQ(load_thread_command(config, "other", std::nullopt, 60).value(), nullptr);

  // A refused record writes nothing.
  args.set_id = "B";
  // The outcome lacks "move". The records are checked before anything is stored, so the index
  // still has A's entry alone.
  args.outcomes = common::Json::parse(R"([{"turnId":"t"}])");
  auto refused = save_thread_command(config, args, 70);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), R"(outcomes[0]: Outcome: "move" is missing)");
  EXPECT_EQ(index().entries.size(), 1u);
}

}  // namespace
}  // namespace threads
