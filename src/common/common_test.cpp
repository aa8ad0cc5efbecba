/*
 * Pins down the edge behaviour of the common helpers: guards broken by a throw, JSON limits and
 * sizes, bounded and replaced files, text and UUID forms, the clock and thinned lines. Each test
 * builds its own objects, so no state passes from one to the next. Most cases sit in tables whose
 * rows pair an input with the expected answer; a loop feeds them to the helper and usually streams
 * the row's text into a failure to name it. File ages are set by hand and the clock is stepped, so
 * no test waits for real time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/diag.hpp"
#include "common/files.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "common/json_bounded.hpp"
#include "common/record_reader.hpp"
#include "common/result.hpp"
#include "common/temp_folder.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace common {
namespace {

TEST(Result, KeepsValueAndErrorApartEvenWhenTypesMatch) {
  Result<std::string> good = std::string("value");
  // err() marks the failure side. With std::string on both sides the type of the content cannot
  // tell them apart, so ok() has to.
  Result<std::string> bad = err("failure");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "value");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "failure");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");
}

TEST(Guarded, ThrowWhileHoldingBreaksTheLockForGood) {
  Guarded<int> counter(1);
  // with() wraps its callback in a result of its own: ok means the lock was had and the callback
  // ran.
  EXPECT_TRUE(counter.with([](int& v) { v = 2; }).ok());
  try {
    // `locked` is still alive when the throw below starts, so it is destroyed by the unwinding.
    // The half-done change may have left the value inconsistent, which is why later access is
    // refused.
    auto locked = counter.lock();
    *locked.value() = 3;
    throw std::runtime_error("task failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(counter.poisoned());
  EXPECT_FALSE(counter.lock().ok());
  EXPECT_FALSE(counter.with([](int& v) { return v; }).ok());
}

// The counterpart of the test above. Here the lock is both taken and released while an exception
// is already in flight, so a guard that merely asked whether one is in flight would poison itself
// wrongly. What counts is a throw that begins during the hold.
TEST(Guarded, LockTakenDuringUnrelatedUnwindingStaysSound) {
  Guarded<int> value(5);
  struct ReadsOnUnwind {
    Guarded<int>* guarded;
    int seen = 0;
    // Runs when `reader` leaves the try block below, after the throw and before the catch.
    ~ReadsOnUnwind() {
      (void)guarded->with([&](int& v) { seen = v; });
    }
  };
  try {
    ReadsOnUnwind reader{&value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
}

// A key is a duplicate only within one object: the same key in two elements of an array, or in an
// outer and an inner object, is accepted. The last row is cut short and fails as plain bad syntax.
TEST(Json, StrictParseRefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":2})", true},        {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":2}})", false}, {R"([{"a":1},{"a":2}])", true},
      {R"({"a":{"b":1},"b":2})", true},  {R"({"a":)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text;
  }
  EXPECT_EQ(parse_strict(R"({"k":1,"k":2})").error(), "duplicate key \"k\"");
}

TEST(Json, EveryParserRefusesTextNestedPastItsLimitBeforeParsing) {
  // Gives `depth` opening brackets and as many closing ones: nested(2) is "[[]]", valid JSON at
  // any depth above zero.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The number is spelled out here, so this text has to change together with kMaxJsonDepth.
  const std::string too_deep = "nested deeper than 256 levels";
  const std::string deepest = nested(kMaxJsonDepth);
  // One level past the limit. With the accepted text above it, this shows that the limit itself is
  // still allowed.
  const std::string deeper = nested(kMaxJsonDepth + 1);
  EXPECT_TRUE(parse(deepest).ok());
  EXPECT_TRUE(parse_strict_ordered(deepest).ok());
  EXPECT_TRUE(parse_record_text(deepest).ok());
  EXPECT_EQ(parse(deeper).error(), too_deep);
  EXPECT_EQ(parse_ordered(deeper).error(), too_deep);
  EXPECT_EQ(parse_strict(deeper).error(), too_deep);
  EXPECT_EQ(parse_strict_ordered(deeper).error(), too_deep);
  EXPECT_EQ(parse_record_text(deeper).error(), too_deep);
  // The limit is the caller's; a million levels is refused without a walk.
  EXPECT_EQ(parse(R"({"a":[1]})", 1).error(), "nested deeper than 1 levels");
  // Two million characters of brackets: a parser that recursed into them before checking the depth
  // could exhaust the stack.
  EXPECT_FALSE(parse(nested(1'000'000)).ok());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse(R"(["[[[[", "]]"])", 1).ok());
}

TEST(Files, ReadFileTakesARegularFileUpToItsBoundOnly) {
  testing::TempFolder folder;
  const auto path = folder / "store.json";
  EXPECT_EQ(read_file(path, 4).outcome, FileRead::Outcome::Missing);
  ASSERT_TRUE(write_atomically(path, "1234").ok());
  // The bound is inclusive: four bytes fit a bound of 4, and a bound of 3 fails without handing
  // out the first three.
  const FileRead fits = read_file(path, 4);
  EXPECT_EQ(fits.outcome, FileRead::Outcome::Read);
  EXPECT_EQ(fits.bytes, "1234");
  const FileRead over = read_file(path, 3);
  EXPECT_EQ(over.outcome, FileRead::Outcome::Failed);
  EXPECT_EQ(over.error, "cannot read " + path.string() + ": larger than 3 bytes");
  EXPECT_TRUE(over.bytes.empty());
  // A dangling link is not a missing file: something was put there.
  std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.json");
  EXPECT_EQ(read_file(folder / "dangling.json", 4).outcome, FileRead::Outcome::Failed);
}

// Sets a file's (or a link's own) modification time.
void set_modified(const std::filesystem::path& path, std::int64_t unix_seconds) {
  // The first entry is the access time, the second the modification time; both get the same whole
  // second.
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  // A failed ASSERT in a helper returns from the helper alone, so the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file goes only if four things hold: its name has the temporary form, its stem is an own one,
// it is a regular file, and it was modified before the cutoff. The rows below break these one at a
// time.
TEST(Files, RemoveStaleTemporariesTakesOnlyOldTemporaryFilesOfOwnStems) {
  testing::TempFolder folder;
  testing::TempFolder elsewhere;
  const auto outside = elsewhere / "kept.json";
  ASSERT_TRUE(write_atomically(outside, "outside").ok());
  constexpr std::int64_t kCutoff = 1'000'000;
  enum class Kind { File, Folder, Link };
  struct Case {
    std::string name;
    Kind kind = Kind::File;
    // The defaults describe an old file that must stay. A look-alike row giving just a name is
    // thus kept for its name, not for its age.
    std::int64_t modified = kCutoff - 1;
    bool removed = false;
  };
  // The row modified exactly at kCutoff stays, as the comparison is strict. The "notes" row has a
  // perfect form but a stem that `own` refuses.
  const Case cases[] = {
      {"index.0123456789abcdef.tmp", Kind::File, kCutoff - 1, true},
      {"pilot-outbox.fedcba9876543210.tmp", Kind::File, 0, true},
      {"v1.2.0000000000000000.tmp", Kind::File, 0, true},  // the stem of "v1.2.json"
      // Written too recently: perhaps another process's write in progress.
      {"index.1111111111111111.tmp", Kind::File, kCutoff},
      // Look-alikes.
      {"index.0123456789abcde.tmp"},
      {"index.0123456789abcdef0.tmp"},
      {"index.0123456789ABCDEF.tmp"},
      {"index.0123456789abcdeg.tmp"},
      {"index.0123456789abcdef.temp"},
      {"index.0123456789abcdef.tmp.json"},
      {"index-0123456789abcdef.tmp"},
      {".0123456789abcdef.tmp"},
      {"notes.0123456789abcdef.tmp"},
      {"index.2222222222222222.tmp", Kind::Folder},
      {"index.3333333333333333.tmp", Kind::Link},
      // Real files.
      {"index.json"},
      {"thread-1.json.corrupt"},
  };
  for (const Case& c : cases) {
    const auto path = folder / c.name;
    switch (c.kind) {
      case Kind::File:
        ASSERT_TRUE(write_atomically(path, c.name).ok());
        break;
      case Kind::Folder:
        std::filesystem::create_directory(path);
        break;
      case Kind::Link:
        std::filesystem::create_symlink(outside, path);
        break;
    }
    // Comes after the creation, which stamps the entry with the present time.
    set_modified(path, c.modified);
  }
  // Makes the link's target old enough to be swept, so its survival shows that the link was not
  // followed.
  set_modified(outside, 0);

  const auto own = [](std::string_view stem) {
    return stem == "index" || stem == "pilot-outbox" || stem == "v1.2";
  };
  const TemporarySweep sweep = remove_stale_temporaries(folder.path(), own, kCutoff);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(sweep.errors.empty()) << sweep.errors.front();
  // Three rows are marked as removed. The loop below checks which ones, since a count alone could
  // hide a swap.
  EXPECT_EQ(sweep.removed, 3u);
  for (const Case& c : cases) {
    // symlink_status looks at the name itself, so the link row is judged by the link and not by
    // the file it points to.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / c.name)), !c.removed)
        << c.name;
  }
  EXPECT_EQ(read_file(outside, 16).bytes, "outside") << "a link's target is never touched";

  // A folder that does not exist has nothing to sweep and is no error.
  const TemporarySweep missing = remove_stale_temporaries(folder / "none", own, kCutoff);
  EXPECT_EQ(missing.removed, 0u);
  EXPECT_TRUE(missing.errors.empty());
}

// Json writes its keys sorted whatever the order of insertion, while OrderedJson keeps that order:
// z before a. The single bad byte comes out as the three bytes of U+FFFD.
TEST(Json, SortedKeysNonFiniteAsNullAndInvalidUtf8Replaced) {
  Json value;
  value["b"] = 1;
  value["a"] = number_json(std::nan(""));
  value["c"] = std::string("bad \xff byte");
  EXPECT_EQ(dump_compact(value), "{\"a\":null,\"b\":1,\"c\":\"bad \xEF\xBF\xBD byte\"}");
  OrderedJson record;
  record["z"] = 1;
  record["a"] = 2;
  EXPECT_EQ(dump_compact(record), R"({"z":1,"a":2})");
}

TEST(Json, CompactLengthCountsWhatDumpCompactWrites) {
  Json value = parse(R"({"a":[1,2.5,-0.1,1e300,"x\ny\u0001"],"b":{"c":null,"d":true}})").value();
  // One invalid byte is written as three, so a length taken from the raw string would be two
  // short.
  value["e"] = std::string("bad \xff byte");
  EXPECT_EQ(compact_length(value), dump_compact(value).size());
  OrderedJson record;
  record["z"] = "\u00e9";
  EXPECT_EQ(compact_length(record), dump_compact(record).size());
}

TEST(Json, AppendCompactAddsWhatDumpCompactWrites) {
  Json value = parse(R"({"a":[1,2.5,-0.1,1e300,"x\ny\u0001"],"b":{"c":null,"d":true}})").value();
  value["e"] = std::string("bad \xff byte");
  // Left without a closing brace on purpose: the append has to keep what is there and add nothing
  // beyond the value.
  std::string text = "{\"head\":";
  append_compact(text, value);
  EXPECT_EQ(text, "{\"head\":" + dump_compact(value));
}

// An empty text is still an answer, distinct from none. An array holding "k", or the bare text
// "k", has no member of that name and answers none rather than failing.
TEST(Json, TextMemberAnswersOnlyTextOfAnObject) {
  const struct {
    const char* json;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"k":"v"})", "v"},          {R"({"k":""})", ""},
      {R"({"k":1})", std::nullopt},   {R"({"k":null})", std::nullopt},
      {R"({"j":"v"})", std::nullopt}, {R"(["k","v"])", std::nullopt},
      {R"("k")", std::nullopt},
  };
  // The parse result is dereferenced unchecked, so each row must be valid JSON.
  for (const auto& c : cases) EXPECT_EQ(text_member(*parse(c.json), "k"), c.text) << c.json;
}

// The row with the moved hyphen still has 36 characters, so length and hyphen count are not
// enough: the positions matter too.
TEST(Uuid, CanonicalUuidLowersHyphenatedFormAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"0f8FAD5B-d9cb-469f-A165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},      // no hyphens
      {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},   // one short
      {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},  // not hex
      {"0f8fad5b-d9cb-469f-a16570-867728950e", std::nullopt},  // hyphen moved
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_uuid(c.text), c.canonical) << c.text;
}

// Gives the fewest digits that read back as the same double: 0.1 needs one decimal,
// 0.30000000000000004 needs seventeen. Large and tiny values are written out in full, and negative
// zero loses its sign.
TEST(Text, FormatNumberIsShortestWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text);
}

// A broken sequence gets one U+FFFD per byte, not one for the whole: the two bytes left of a cut
// three-byte character give two, the three bytes of a surrogate give three.
TEST(Text, SanitizeUtf8ReplacesOnlyInvalidSequences) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xB9 keys", "\xF0\x9F\x8E\xB9 keys"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
  // Seven bytes hold three scalars: one of one byte, one of two and one of four.
  EXPECT_EQ(utf8_length("a\xC3\xA9\xF0\x9F\x8E\xB9"), 3u);
}

// Each call shortens `text` from the front, so the checks depend on their order.
TEST(Text, TakeUtf8ScalarDropsOneByteOfAnInvalidSequence) {
  std::string_view text = "\xC3\xA9\xE2\x82!\xEF\xBF\xBD";
  EXPECT_EQ(take_utf8_scalar(text), U'\u00E9');
  EXPECT_EQ(take_utf8_scalar(text), U'\uFFFD');  // the cut sequence, one byte at a time
  EXPECT_EQ(take_utf8_scalar(text), U'\uFFFD');
  EXPECT_EQ(take_utf8_scalar(text), U'!');
  EXPECT_EQ(take_utf8_scalar(text), U'\uFFFD');  // a real U+FFFD, all three bytes
  EXPECT_TRUE(text.empty());
}

// Spaces between other characters stay, as in "/home/a b". An invalid byte is no space and stops
// the trimming, so the last row comes back whole, inner spaces included.
TEST(Text, TrimUnicodeSpaceTakesEveryKindOfSpaceFromBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  /home/a b \n", "/home/a b"},
      {"\t\r\n\v\f/x", "/x"},
      {"\u00a0\u3000/M\u00fcsik\u2003\u2028\u0085", "/M\u00fcsik"},
      {"\u200b/x", "\u200b/x"},  // a zero-width space is not white space
      {" \u00a0 \n", ""},
      {"", ""},
      {"\xff /x \xff", "\xff /x \xff"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_space(text), trimmed) << text;
}

TEST(Clock, ManualClockStepsBothClocksAndClampsBeforeEpoch) {
  ManualClock clock;
  // The clock starts at the real time, so only the difference from this start can be checked.
  const auto start = clock.steady_now();
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(clock.steady_now() - start, std::chrono::seconds(2));
  // Ten seconds before the epoch: both Unix readings are held at 0 instead of going negative.
  clock.set_system(SystemTime(std::chrono::seconds(-10)));
  EXPECT_EQ(clock.unix_millis(), 0);
  EXPECT_EQ(clock.unix_seconds(), 0);
  clock.set_system(SystemTime(std::chrono::milliseconds(1500)));
  EXPECT_EQ(clock.unix_millis(), 1500);
  // 1500 ms is cut to 1 second, not rounded to 2.
  EXPECT_EQ(clock.unix_seconds(), 1);
}

// Which occurrences of a repeating line are written, and with what count.
TEST(ThinnedLine, WritesTheFirstOccurrencesThenEveryPowerOfTwo) {
  struct Case {
    ThinningRule rule;
    std::vector<std::optional<std::string>> written;  // per occurrence, from the first
  };
  // An empty text means the line is written with nothing added; none means it is not written. With
  // three logged first, occurrence 4 is the next power of two, 5 to 7 are quiet and 8 is written.
  // With zero, occurrence 1 already carries a count, as 1 is a power of two.
  const Case cases[] = {
      {{3, "things"},
       {"", "", "", " (4 things so far)", std::nullopt, std::nullopt, std::nullopt,
        " (8 things so far)", std::nullopt}},
      {{0, "bad datagrams"},
       {" (1 bad datagrams so far)", " (2 bad datagrams so far)", std::nullopt,
        " (4 bad datagrams so far)", std::nullopt}},
  };
  for (const Case& c : cases) {
    // A new line for each rule, because the count starts at zero and is never reset.
    ThinnedLine line(c.rule);
    for (std::size_t i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(line.count(), c.written[i]) << c.rule.counted << ", occurrence " << i + 1;
    }
  }
}

TEST(ParseBounded, BuildsWhatParseBuildsAndStopsAtTheBoundOfEachShape) {
  // Each shape's estimate is an exact edge: at it the value is built, one byte
  // short it is refused as too large, never as a syntax error.
  const std::string shapes[] = {
      "0",
      R"("short")",
      R"("a text longer than fifteen bytes")",
      "[0,1,2,3]",
      R"([{"a":0},{"a":0}])",
      R"({"a key longer than fifteen":[null,true,1.5,-2,"x"]})",
      "[[],[],{}]",
  };
  for (const std::string& text : shapes) {
    // The largest possible bound refuses nothing for its size, so this run yields the estimate
    // that the next two runs use as their bound.
    auto whole = parse_bounded(text, std::size_t(-1));
    ASSERT_TRUE(whole.ok()) << text;
    EXPECT_EQ(whole->value, parse(text).value()) << text;
    const std::size_t edge = whole->parsed_bytes;
    EXPECT_GT(edge, 0u) << text;
    auto at_edge = parse_bounded(text, edge);
    ASSERT_TRUE(at_edge.ok()) << text;
    EXPECT_EQ(at_edge->parsed_bytes, edge);
    // One byte less than the estimate has to fail, which shows that the reported figure is the
    // very one the bound is compared with.
    auto past_edge = parse_bounded(text, edge - 1);
    ASSERT_FALSE(past_edge.ok()) << text;
    EXPECT_TRUE(past_edge.error().too_large) << text;
  }
}

TEST(ParseBounded, EstimatesTinyValuesAtManyTimesTheirTextAndLongTextNearIt) {
  struct Case {
    std::string element;
    double at_least;  // the estimate per byte of text, from below and above
    double at_most;
  };
  // The ratios are per byte of text. "0," has two bytes, so 12 to 20 means an estimate of 24 to 40
  // bytes for each number; the eight-byte object comes to 128 to 256 and the three-byte empty
  // array to 72 to 120.
  const Case cases[] = {
      {"0,", 12, 20},                                   // a slot per two bytes
      {R"({"a":0},)", 16, 32},                          // a map and a node per eight bytes
      {"[],", 24, 40},                                  // a vector per three bytes
      {"\"" + std::string(4000, 't') + "\",", 1, 1.1},  // text parses to about its size
  };
  for (const Case& c : cases) {
    // Repeated up to at least 256 KiB, so that the fixed cost of the one outer array hardly moves
    // the ratio.
    std::string text = "[";
    while (text.size() < (256u << 10)) text += c.element;
    // Overwrites the comma of the last element, which would otherwise make the array invalid.
    text.back() = ']';
    auto parsed = parse_bounded(text, std::size_t(-1));
    ASSERT_TRUE(parsed.ok()) << c.element;
    const double ratio = double(parsed->parsed_bytes) / double(text.size());
    EXPECT_GE(ratio, c.at_least) << c.element;
    EXPECT_LE(ratio, c.at_most) << c.element;
  }
}

TEST(ParseBounded, TellsSyntaxAndDepthFromSize) {
  // An open array, a missing colon, text after the value, no text at all, and 300 levels where 256
  // are allowed. The bound is the largest there is, so size cannot be the reason for a refusal.
  for (const std::string& text :
       std::vector<std::string>{"[1,", "{\"a\" 1}", "[1] x", "", std::string(300, '[')}) {
    auto parsed = parse_bounded(text, std::size_t(-1));
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().too_large) << text;
    EXPECT_FALSE(parsed.error().message.empty()) << text;
  }
}

}  // namespace
}  // namespace common
