#pragma once

// The release feed's record, as Kelvara's service serves it for Linux:
//   {"version": "0.2.14", "notes": "…" or null, "url": "https://…/….tar.gz",
//    "signature": "<the package's .minisig file>"}
// Read strictly: a key given twice, a wrong type, a version that is not three
// whole numbers or a package address that is not HTTPS refuse the record.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updates/release.hpp"

namespace updates {

// The feed's reply body as a release; an error text when it is not one.
common::Result<Release, std::string> read_release(std::string_view body);

// "MAJOR.MINOR.PATCH", each a whole number without sign; none otherwise.
std::optional<std::array<unsigned long, 3>> parse_version(std::string_view text);

// Whether `offered` is strictly newer than `running`. A running version that
// does not parse is older than any release.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace updates
