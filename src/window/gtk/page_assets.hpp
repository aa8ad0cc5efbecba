#pragma once

// The page's files compiled into the executable (generated from page/dist).

#include "platform/assets.hpp"

namespace window::gtk {

platform::AssetTable page_assets();

}  // namespace window::gtk
