#pragma once

// The default window icon: the brand mark drawn at 32 × 32 pixels, RGBA.

#include <array>
#include <cstddef>
#include <cstdint>

namespace app {

inline constexpr std::size_t kIconSide = 32;
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // 4,096 bytes

// A dark square, two outline squares in the brand colour at 0.3 and 0.6
// opacity, a filled brand square and a small green core, as in the page's
// "/kelvara-mark.svg" (44 × 44), scaled and smoothed.
IconPixels brand_icon_rgba();

}  // namespace app
