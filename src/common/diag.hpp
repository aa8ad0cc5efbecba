#pragma once

// Diagnostics: one line on standard error per event, written whole so lines
// from different threads never interleave. Lines start with their area
// ("osc recv error: ...") and are lower case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

void diag_line(std::string_view line);

// A programming error: a caller broke a rule that no correct caller breaks.
// It writes one line and the operation that made it stops (the caller returns
// an error); nothing else stops.
void programming_error(std::string_view what);

// How a line that may repeat without end (a stream of bad datagrams, a
// connector that answers twice) is thinned: each of the first `logged_first`
// occurrences is written, after them only the occurrences whose count is a
// power of two, with the count so far.
struct ThinningRule {
  std::uint64_t logged_first = 0;
  std::string_view counted;  // what the count is of, as the later lines say it
};

// The count of one kind of repeating line. Not shared: its holder says which
// thread writes it.
class ThinnedLine {
 public:
  explicit ThinnedLine(ThinningRule rule) : rule_(rule) {}
  // Counts one occurrence. Answers what to append to its line when the line
  // is to be written: nothing for the first ones, " (<count> <counted> so
  // far)" later; none when it stays quiet.
  std::optional<std::string> count();

 private:
  ThinningRule rule_;
  std::uint64_t occurrences_ = 0;
};

}  // namespace common
