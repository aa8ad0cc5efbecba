// libFuzzer target: a connector's sample reply as the OSC datagram it arrives
// in, through the reply decoder and everything that reads a decoded sample:
// profile planning in time and on beats, and the settings payload.
//
// Input: byte 0 picks the target (session slot 0, arrangement clip 0, or the
// Simpler at device 0) and, with its high bit, the frames reply of the beats
// "0,4" instead; the rest is the datagram.

#include <cstddef>
#include <cstdint>

#include "osc/socket.hpp"
#include "tools/sample/frames.hpp"
#include "tools/sample/profile_plan.hpp"
#include "tools/sample/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tools::sample;
  if (size < 1) return 0;
  SampleTarget target;
  target.kind = static_cast<TargetKind>(data[0] % 3);
  if (target.kind == TargetKind::simpler)
    target.path = tools::DevicePath::parse(common::Json::array({0}));
  auto message = osc::socket::decode(data + 1, size - 1);
  if (!message) return 0;
  if (data[0] & 0x80) {
    (void)decode_frames_reply(message->args, 0, target, "0,4", 352800.0, 2);
    return 0;
  }
  auto read = decode_reply(message->args, 0, target);
  if (!read) return 0;
  (void)plan_without_live(*read);
  const auto beats = beat_positions(read->intervals);
  (void)beats_wire_text(beats);
  std::vector<std::optional<double>> frames;
  for (const auto& list : beats) {
    for (double beat : list) frames.push_back(beat * 1000);
  }
  (void)ends_match(*read, beats, frames);
  if (read->sample_rate) (void)beat_segments(*read, beats, frames, *read->sample_rate);
  (void)sample_payload(*read, target.kind, tools::TimeSignature{7, 8});
  return 0;
}
