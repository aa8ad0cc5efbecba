#pragma once

#include <string>

namespace proxy {

// A new random (version 4) UUID, lower-case with hyphens.
std::string random_uuid();

}  // namespace proxy
