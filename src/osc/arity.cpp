/*
 * Answers how a message address is keyed and whether its replies stay out of the mirror, by binary
 * search over the sorted declarations.
 */
#include "osc/arity.hpp"

namespace osc::arity {

const Declaration* Table::find(std::string_view address) const {
  auto found = std::lower_bound(
      entries_.begin(), entries_.end(), address,
      [](const Declaration& entry, std::string_view wanted) { return entry.address < wanted; });
  // lower_bound gives the first entry not below the address, so "/live/song/get/temp" can land on
  // "/live/song/get/tempo"; only equality makes it a hit.
  if (found == entries_.end() || found->address != address) return nullptr;
  return &*found;
}

KeyArity Table::key_arity(std::string_view address) const {
  const Declaration* entry = find(address);
  return entry ? entry->arity : KeyArity::unknown();
}

bool Table::query_only(std::string_view address) const {
  const Declaration* entry = find(address);
  return entry && entry->replies == Replies::QueryOnly;
}

}  // namespace osc::arity
