#include "tools/dispatch/connector_addresses.hpp"

#include "bulk/addresses.hpp"
#include "tools/arrangement/addresses.hpp"
#include "tools/clip_notes/addresses.hpp"
#include "tools/clips/addresses.hpp"
#include "tools/device_chains/addresses.hpp"
#include "tools/device_params/addresses.hpp"
#include "tools/mixer/addresses.hpp"
#include "tools/rack_contents/addresses.hpp"
#include "tools/sample/addresses.hpp"

namespace tools {

// Every folder that sends reads lists its addresses.hpp here; an address that
// is sent but not listed is refused by the request table at its first read.
osc::arity::Table connector_addresses() {
  return osc::arity::Merged<bulk::kAddresses, arrangement::kAddresses, clip_notes::kAddresses,
                            clips::kAddresses, device_chains::kAddresses, device_params::kAddresses,
                            mixer::kAddresses, rack_contents::kAddresses,
                            sample::kAddresses>::table();
}

}  // namespace tools
