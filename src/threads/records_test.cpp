/*
 * Tests the record readers and writers through tables of JSON text and the text expected back.
 * round_trip parses the input, reads it with the reader it is given and dumps the record again, so
 * one string comparison covers both directions; refused input gives a fixed word instead. The
 * later tests look at what round_trip hides: the wording of refusals, whole lists, and the JSON
 * parser by itself.
 */
#include <gtest/gtest.h>

#include "common/record_reader.hpp"
#include "threads/records.hpp"

namespace threads {
namespace {

// Reads JSON text the way a thread file is read, then writes the record back
// compactly; "refused" stands for any refusal.
template <class Read>
std::string round_trip(Read read, std::string_view text) {
  // "not JSON" is kept apart from "refused", so a case that expects "refused" fails if its text
  // did not even parse: the refusal must come from the record reader.
  auto value = common::parse_record_text(text);
  if (!value.ok()) return "not JSON";
  auto record = read(value.value());
  if (!record.ok()) return "refused";
  // The type of the record picks the to_json overload, so one template serves exchanges, bullets
  // and outcomes.
  return common::dump_compact(to_json(record.value()));
}

struct Case {
  std::string_view input;
  std::string_view written;  // or "refused"
};

TEST(Exchange, ReadsByShapeAndWritesInKeyOrder) {
  // The array cases try both ends of the length: two elements are too few, three and four fit, ten
  // are too many. An unknown key is skipped, even when given twice, while a second question is
  // refused.
  const Case cases[] = {
      {R"({"question":"q"})", R"({"question":"q","answer":null,"error":null})"},
      {R"({"question":"q","turnId":null,"move":null})",
       R"({"question":"q","answer":null,"error":null})"},
      {R"({"question":"q","extra":{"a":[1,2]},"answer":"a"})",
       R"({"question":"q","answer":"a","error":null})"},
      {R"({"answer":"a"})", "refused"},
      {R"({"question":null})", "refused"},
      {R"({"question":7})", "refused"},
      {R"(["q",null,null])", R"({"question":"q","answer":null,"error":null})"},
      {R"(["q",null])", "refused"},
      {R"(["q",null,null,"t"])", R"({"question":"q","answer":null,"error":null,"turnId":"t"})"},
      {R"(["q",null,null,null,null,null,null,null,null,null])", "refused"},
      {R"({"question":"q","tracksRead":[]})",
       R"({"question":"q","answer":null,"error":null,"tracksRead":[]})"},
      {R"({"question":"q","tracksRead":["a",1]})", "refused"},
      {R"({"question":"q","feedback":null})", R"({"question":"q","answer":null,"error":null})"},
      {R"({"question":"q","feedback":["good","kick",true]})",
       R"({"question":"q","answer":null,"error":null,"feedback":{"outcome":"good","heard":"kick","shared":true}})"},
      {R"({"question":"q","feedback":["good","kick"]})", "refused"},
      {R"({"question":"q","terms":[["Send","a route"]]})",
       R"({"question":"q","answer":null,"error":null,"terms":[{"term":"Send","meaning":"a route"}]})"},
      {R"({"question":"q","terms":[["Send"]]})", "refused"},
      {R"({"question":"q","terms":null})", R"({"question":"q","answer":null,"error":null})"},
      {R"({"question":"q","answer":"","terms":[]})",
       R"({"question":"q","answer":"","error":null,"terms":[]})"},
      // Every key, given out of order, comes back in the record's order.
      {R"({"terms":[],"accountId":"m","tracksRead":["Bass"],"move":"cut","feedback":{"shared":false,"heard":"","outcome":"x"},"turnId":"t","error":"e","answer":"a","question":"q"})",
       R"({"question":"q","answer":"a","error":"e","turnId":"t","feedback":{"outcome":"x","heard":"","shared":false},"move":"cut","tracksRead":["Bass"],"accountId":"m","terms":[]})"},
      {R"({"question":"q","question":"r"})", "refused"},
      {R"({"question":"q","extra":1,"extra":2})", R"({"question":"q","answer":null,"error":null})"},
      {"null", "refused"},
      {R"("q")", "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_trip(read_exchange, c.input), c.written) << c.input;
  }
}

TEST(Bullet, AtTakesOnlyANonNegativeWholeNumberAndHersABoolean) {
  // 18446744073709551615 is the largest unsigned 64-bit value and is read; one more is refused.
  // 1.0 and 1e2 are whole in value but written as floating-point numbers, so they are refused like
  // 1.5.
  const Case cases[] = {
      {R"({"id":"b0","kind":"move","text":"t","at":0,"hers":false})",
       R"({"id":"b0","kind":"move","text":"t","at":0,"hers":false})"},
      {R"(["b1","heard","t",18446744073709551615,true])",
       R"({"id":"b1","kind":"heard","text":"t","at":18446744073709551615,"hers":true})"},
      {R"({"id":"b0","kind":"move","text":"t","at":1.5,"hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":1.0,"hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":1e2,"hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":-1,"hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":18446744073709551616,"hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":"12","hers":false})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":0,"hers":1})", "refused"},
      {R"({"id":"b0","kind":"move","text":"t","at":0})", "refused"},
      {R"(["b1","heard","t",0])", "refused"},
      {R"(["b1","heard","t",0,true,1])", "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(read_bullet, c.input), c.written) << c.input;
}

TEST(Outcome, AllSevenKeysAreRequired) {
  // No key has a fallback: tracks left out is refused, and so is null, while an empty list or text
  // counts as given.
  const Case cases[] = {
      {R"({"turnId":"t","move":"m","outcome":"kept","heard":"","tracks":[],"answer":"a","at":3})",
       R"({"turnId":"t","move":"m","outcome":"kept","heard":"","tracks":[],"answer":"a","at":3})"},
      {R"({"turnId":"t","move":"m","outcome":"kept","heard":"","answer":"a","at":3})", "refused"},
      {R"({"turnId":"t","move":"m","outcome":"kept","heard":"","tracks":null,"answer":"a","at":3})",
       "refused"},
      {R"(["t","m","undone","h",["A"],"a",3])",
       R"({"turnId":"t","move":"m","outcome":"undone","heard":"h","tracks":["A"],"answer":"a","at":3})"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(read_outcome, c.input), c.written) << c.input;
}

TEST(Refusals, NameTheRecordAndTheKey) {
  // Whole messages are compared, so a change of wording in the record reader must be matched here.
  // The array message counts all 9 keys of the table, although 3 elements would do.
  const struct {
    std::string_view input;
    std::string_view refusal;
  } cases[] = {
      {R"({"answer":null})", R"(Exchange: "question" is missing)"},
      {R"({"question":null})", R"(Exchange: "question" may not be null)"},
      {R"({"question":"q","question":"q"})", R"(Exchange: duplicate key "question")"},
      {R"(["q"])", "Exchange has 9 keys; an array of 1 elements does not fit"},
      {"3", "Exchange: expected an object or an array"},
      {R"({"question":"q","terms":[{"term":"x"}]})",
       R"(Exchange: "terms" [0]: Term: "meaning" is missing)"},
  };
  for (const auto& c : cases) {
    // value() is taken unchecked because each input is well-formed JSON; even the duplicate key
    // gets past the parser and is refused by the reader.
    auto read = read_exchange(common::parse_record_text(c.input).value());
    // ASSERT, not EXPECT: an accepted record has no error to compare on the next line.
    ASSERT_FALSE(read.ok()) << c.input;
    EXPECT_EQ(read.error(), c.refusal);
  }
}

TEST(RecordLists, OneRefusedElementRefusesTheList) {
  // Element 0 is an object and element 1 an array, both good, so the refusal must come from
  // element 2; counting starts at 0.
  auto value = common::Json::parse(R"([{"question":"a"},["b",null,null],{"question":1}])");
  auto read = read_exchanges(value);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), R"(exchanges[2]: Exchange: "question" must be a text)");
  // An object is no list, even an empty one; an empty array is a list of nothing.
  EXPECT_FALSE(read_bullets(common::Json::object()).ok());
  EXPECT_TRUE(read_outcomes(common::Json::array()).ok());
}

TEST(RecordText, TrailingDataAndBadSyntaxAreRefused) {
  EXPECT_FALSE(common::parse_record_text(R"({"question":"q"} x)").ok());
  EXPECT_FALSE(common::parse_record_text(R"({"question":"q")").ok());
  EXPECT_TRUE(common::parse_record_text("  {\"question\":\"q\"}\n ").ok());
  // The byte ff occurs nowhere in UTF-8, so it must be refused even inside a text.
  EXPECT_FALSE(common::parse_record_text("{\"question\":\"\xff\"}").ok());
}

}  // namespace
}  // namespace threads
