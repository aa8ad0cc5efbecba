#pragma once

// The connector's manifest: the name of its folder, both among the
// application's resources and in the User Library's "Remote Scripts" folder.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace connector {

struct Manifest {
  std::string folder;
};

// A JSON object with a text "folder" and nothing but white space after it.
common::Result<Manifest, std::string> parse_manifest(std::string_view text);

// The folder name of the built-in manifest, read once per process (safe from
// any thread); each caller gets its own copy. A built-in text that is not a
// manifest is a broken build: the process stops with a message.
std::string folder();

}  // namespace connector
