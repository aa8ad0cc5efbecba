#pragma once

// One Live value as the page sees it, and the conversion of OSC arguments to
// JSON that every mirrored value goes through.

#include <string>
#include <vector>

#include "common/json.hpp"
#include "osc/value.hpp"

namespace deltas {

struct Delta {
  std::string addr;                // the address the value came on, as received
  std::vector<common::Json> args;  // every argument, key arguments included
  bool operator==(const Delta&) const = default;
};

// One OSC argument as JSON. A float32 goes through its shortest decimal text
// so 0.1f arrives as 0.1; non-finite numbers become null; blobs become a
// readable text naming their type and bytes.
common::Json to_json(const osc::Value& value);

// {"addr":...,"args":[...]}
common::Json delta_json(const Delta& delta);
// A batch or snapshot as a JSON array of deltas, in the given order.
common::Json deltas_json(const std::vector<Delta>& batch);

}  // namespace deltas
