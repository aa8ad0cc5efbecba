#pragma once

// Decoded frames of any FFmpeg sample format as interleaved f32: integers are
// scaled to full scale +-1 by their bit depth, doubles narrowed; no dither,
// no clipping.

#include <cstddef>
#include <vector>

struct AVFrame;

namespace analysis::decode {

// Fills `out` (grown when too small, never shrunk) with the frame's samples,
// channel c of frame k at k * channels + c. False for a sample format that is
// not PCM audio.
bool interleave(const AVFrame& frame, std::size_t channels, std::vector<float>& out);

}  // namespace analysis::decode
