#pragma once

// Every address Kelvara sends to its connector or receives values on, merged
// from the declarations of the folders that use them. The request table and
// the mirror take this table; a test writes it out for the connector's own
// tests to compare with the connector's table.

#include "osc/arity.hpp"

namespace tools {

osc::arity::Table connector_addresses();

}  // namespace tools
