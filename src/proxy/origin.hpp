#pragma once

// Where the service lives. The build fixes an HTTPS origin; the environment
// variable KELVARA_SERVICE_ORIGIN may point a build at a local stand-in of
// the service on http://127.0.0.1:<port> (tests, trying Kelvara locally) or
// at another HTTPS origin. Every other plain-HTTP origin is refused: session
// tokens never travel unencrypted beyond this machine.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace proxy {

// The origin built in (CMake cache variable KELVARA_SERVICE_ORIGIN).
std::string_view built_origin();

// The origin to use given the environment variable's value (none when
// unset); an origin that is refused answers a stderr-ready line.
common::Result<std::string, std::string> service_origin(std::optional<std::string_view> override);

// service_origin() with the process's environment.
common::Result<std::string, std::string> service_origin_from_environment();

}  // namespace proxy
