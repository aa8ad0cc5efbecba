#pragma once

// Diagnostics: one line on standard error per event, written whole so lines
// from different threads never interleave. Lines start with their area
// ("osc recv error: ...") and are lower case.

#include <string_view>

namespace common {

void diag_line(std::string_view line);

// A programming error: a caller broke a rule that no correct caller breaks.
// It writes one line and the operation that made it stops (the caller returns
// an error); nothing else stops.
void programming_error(std::string_view what);

}  // namespace common
