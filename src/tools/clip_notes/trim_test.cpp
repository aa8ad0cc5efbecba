/*
 * Checks the cut at the limit, one note above it and far above it, both in the remaining size and
 * in the wording of the notice.
 */
#include "tools/clip_notes/trim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tools::clip_notes {
namespace {

// Each note's start equals its index, so a start read after the cut tells which note survived.
std::vector<Note> numbered_notes(int count) {
  std::vector<Note> notes(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) notes[static_cast<std::size_t>(i)].start = i;
  return notes;
}

TEST(NotesTrim, KeepsTheFirst1024) {
  std::vector<Note> at_limit = numbered_notes(1'024);
  EXPECT_EQ(trim_for_model(at_limit), std::nullopt);
  EXPECT_EQ(at_limit.size(), 1'024u);

  std::vector<Note> over = numbered_notes(1'025);
  EXPECT_EQ(trim_for_model(over), "model_output_limited_to_1024_notes: omitted 1 later notes");
  ASSERT_EQ(over.size(), 1'024u);
  // Index 1,023 being last shows that the cut took notes from the end.
  EXPECT_EQ(over.back().start, 1'023);

  std::vector<Note> many = numbered_notes(2'000);
  EXPECT_EQ(trim_for_model(many), "model_output_limited_to_1024_notes: omitted 976 later notes");
  EXPECT_EQ(many.size(), 1'024u);
}

}  // namespace
}  // namespace tools::clip_notes
