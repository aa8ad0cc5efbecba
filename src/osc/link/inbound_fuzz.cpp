// Fuzzes the inbound path: datagram decoding (fresh and into a reused
// message), routing into the mirror, the request table and the track counts,
// and bulk decoding.
//
// Input: byte 0 chooses what is registered and recorded before the message
// arrives (the in-flight and timed-out bulk ranges among it), bytes 1-4 give
// a bulk range, the rest is the datagram.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <variant>

#include "bulk/addresses.hpp"
#include "bulk/decode_bulk.hpp"
#include "bulk/reply_match.hpp"
#include "osc/arity.hpp"
#include "osc/link/inbound.hpp"
#include "osc/socket.hpp"

namespace {

// Keeps whatever the request table hands a waiting query.
// Equal values, where a float or double must have the same bits (NaN too).
bool same_values(const osc::Args& a, const osc::Args& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index() != b[i].index()) return false;
    const bool same = std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          const T& other = std::get<T>(b[i]);
          if constexpr (std::is_floating_point_v<T>) {
            return std::memcmp(&value, &other, sizeof value) == 0;
          } else {
            return value == other;
          }
        },
        a[i]);
    if (!same) return false;
  }
  return true;
}

struct KeptReply final : osc::requests::Waiter {
  void reply(const osc::Args& args) override { kept = args; }
  void closed() override { ended = true; }
  osc::Args kept;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t mode = data[0];
  const std::uint32_t start = data[1] | (data[2] << 8);
  const std::uint32_t end = data[3] | (data[4] << 8);
  data += 5;
  size -= 5;
  if (size > osc::socket::kMaxDatagram) size = osc::socket::kMaxDatagram;

  auto decoded = osc::socket::decode(data, size);
  // The receive loop decodes into one message it reuses: over a message that
  // held others values, the datagram must give just what a fresh decode gives.
  osc::Message reused{"/live/kelvara/get/track_mixer",
                      {std::int32_t{1}, std::string(40, 'v'), osc::Blob{{1, 2, 3}}, 0.5f,
                       std::string("s"), osc::Nil{}, std::string(20, 'w')}};
  auto decoded_again = osc::socket::decode_into(data, size, reused);
  if (decoded_again.ok() != decoded.ok()) __builtin_trap();
  if (!decoded.ok()) return 0;
  const osc::Message& message = decoded.value();
  if (reused.address != message.address || !same_values(reused.args, message.args))
    __builtin_trap();

  const osc::arity::Table table = osc::arity::Merged<bulk::kAddresses>::table();
  auto mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(std::in_place,
                                                                     common::system_clock(), table);
  KeptReply waiter;  // outlives the table it is linked into
  auto requests =
      std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, table);
  auto counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
  {
    auto c = counts->lock();
    if (mode & 1) c.value()->track_data_range = osc::TrackRange{start, end};
    if (mode & 2) c.value()->mixer_range = osc::TrackRange{start, end};
    if (mode & 4) c.value()->tracks = end;
    // A changed track count waiting for its confirmation: a count reply of
    // `start` confirms it.
    if ((mode & 4) && (mode & 128)) {
      c.value()->unconfirmed_tracks = start;
      c.value()->unconfirmed_count_asks = 1;
      c.value()->count_asks = 2;
    }
    // Timed-out chunks for a late reply to match: a range and its same-length
    // neighbour, so a reply of that length is ambiguous.
    if (mode & 64) {
      const std::uint32_t next_end = end + (end > start ? end - start : 0);
      for (auto* ended : {&c.value()->track_data_ended, &c.value()->mixer_ended}) {
        ended->add({osc::TrackRange{start, end}, {}, 0});
        if (mode & 128) ended->add({osc::TrackRange{end, next_end}, {}, 0});
      }
      // With a known track count, the reads predate a count change: the
      // stale path.
      if (mode & 4) c.value()->count_asks_at_change = 1;
      // Without the ambiguous pair, and with the range starting at an odd
      // track, the reply repeats an older reply of its own range: the
      // held-back path.
      if (!(mode & 128) && (start & 1)) {
        for (auto* written : {&c.value()->track_data_written, &c.value()->mixer_written}) {
          written->written(osc::TrackRange{start, end}, bulk::reply_fingerprint(message.args));
          written->written(osc::TrackRange{start, end}, 0);
        }
      }
    }
  }
  const auto arity = table.key_arity(message.address);
  if ((mode & 8) && arity.kind != osc::arity::KeyArity::Kind::Unknown &&
      message.args.size() >= arity.key_args()) {
    auto t = requests->lock();
    (void)t.value()->register_request(message.address, message.args, {}, &waiter);
  }
  // A few listed values first, so eviction has something to remove.
  if (mode & 16) {
    auto m = mirror->lock();
    for (std::int32_t t = 0; t < 4; ++t)
      m.value()->observe({"/live/track/get/name", {t, std::string("n")}});
  }

  osc::StrayReplies stray_replies;
  osc::handle_inbound(message, mirror, requests, counts, stray_replies);
  if (mode & 32) {
    common::ThinnedLine dropped({1, "track_data replies dropped"});
    (void)bulk::decode_bulk(start, end, message.args, bulk::kTrackDataFields, "track_data",
                            dropped);
  }
  {
    auto m = mirror->lock();
    (void)deltas::deltas_json(m.value()->drain());
    (void)deltas::deltas_json(m.value()->snapshot());
  }
  return 0;
}
