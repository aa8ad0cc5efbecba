#pragma once

// The ten read-only tools offered to the model, with the descriptions that
// are the model's whole manual for them.

#include "common/json.hpp"

namespace tools {

// The ten declarations, in catalogue order, built afresh on every call.
common::Json declared_tools();

// The declarations with every optional property's type widened to
// [type, "null"], so a null the model sends for an optional argument is valid
// by the schema (the dispatcher reads it as absent). Placed unchanged as the
// completion request's "tools".
common::Json tool_schema();

}  // namespace tools
