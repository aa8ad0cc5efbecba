/*
 * Reads one page of a rack's chains over several queries and turns it into JSON. The read takes a
 * fingerprint, asks for windows of chains until the total, a limit or a failure stops it, then
 * takes the fingerprint again. Each reply is decoded as a whole or rejected, and its chains are
 * appended in order. Chains are handed out only if both fingerprints agree and the totals match,
 * so a page never mixes two states that the checks can tell apart.
 */
#include "tools/rack_contents/reader.hpp"

#include <algorithm>
#include <span>

#include "tools/device_record.hpp"
#include "tools/fence.hpp"
#include "tools/musical_time.hpp"
#include "tools/reasons.hpp"
#include "tools/reply_elements.hpp"

namespace tools::rack_contents {

namespace {

using osc::query::QueryError;

// Element counts that must match the indices read in decode_window: the head ends with the Rack
// flag at 5, and a chain's fixed part ends with its listed device count at offset 6.
constexpr std::size_t kWindowHeadSize = 6;
constexpr std::size_t kChainHeadSize = 7;

// Optional members are left out when empty and the two flags appear only when true, but the next
// device offset is written every time, as null when no devices remain.
common::Json chain_json(const RackChain& chain) {
  common::Json out = common::Json::object();
  out["index"] = chain.index;
  out["name"] = chain.name;
  if (chain.note) out["note"] = *chain.note;
  if (chain.note_name) out["note_name"] = *chain.note_name;
  if (chain.sample_name) out["sample_name"] = *chain.sample_name;
  if (chain.muted) out["muted"] = true;
  if (chain.soloed) out["soloed"] = true;
  out["devices"] = chain.devices;
  out["total_devices"] = chain.total_devices;
  out["device_offset"] = chain.device_offset;
  out["next_device_offset"] =
      chain.next_device_offset ? common::Json(*chain.next_device_offset) : common::Json();
  return out;
}

}  // namespace

// Chain and sample names both pass through here, so they are fenced before they reach a RackChain.
std::optional<std::string> str_at(const osc::Args& reply, std::size_t i) {
  const std::string* text = string_at(reply, i);
  if (!text) return std::nullopt;
  return fence::fence(*text);
}

// Two levels of optional keep "no sample" apart from "bad reply": nil gives a filled outer value
// with an empty inner one, while an empty outer value makes the decoder reject the window.
std::optional<std::optional<std::string>> string_or_nil_at(const osc::Args& reply, std::size_t i) {
  if (i < reply.size() && std::holds_alternative<osc::Nil>(reply[i]))
    return std::optional<std::string>{};
  auto text = str_at(reply, i);
  if (!text) return std::nullopt;
  return std::optional<std::string>{std::move(*text)};
}

// Decodes all or nothing. The echoed start must equal the one asked for, because chain indices are
// counted from it and a reply for another window would number its chains wrongly.
std::optional<Window> decode_window(const osc::Args& reply, std::int32_t start) {
  auto echo_start = int32_at(reply, 2);
  auto device_offset = int32_at(reply, 3);
  auto total = int32_at(reply, 4);
  auto rack_flag = flag_at(reply, 5, kRackFlagRule);
  if (!echo_start || *echo_start < 0 || *echo_start != start || !device_offset ||
      *device_offset < 0 || !total || *total < 0 || !rack_flag)
    return std::nullopt;

  Window window{*total, *rack_flag, {}};
  std::span<const osc::Value> elements(reply);
  std::size_t at = kWindowHeadSize;
  while (at < reply.size()) {
    auto name = str_at(reply, at);
    auto note = int32_at(reply, at + 1);
    auto muted = flag_at(reply, at + 2, kRackFlagRule);
    auto soloed = flag_at(reply, at + 3, kRackFlagRule);
    auto sample = string_or_nil_at(reply, at + 4);
    auto total_devices = int32_at(reply, at + 5);
    auto listed = int32_at(reply, at + 6);
    // One bad field rejects the whole window, since the next chain can be found only by way of
    // this chain's listed count.
    if (!name || !note || !muted || !soloed || !sample || !total_devices || *total_devices < 0 ||
        !listed || *listed < 0)
      return std::nullopt;
    at += kChainHeadSize;
    const std::size_t device_elements = static_cast<std::size_t>(*listed) * kDeviceRecordSize;
    // This must come before the device loop, because subspan does not check its bounds.
    if (reply.size() - at < device_elements) return std::nullopt;

    RackChain chain;
    // The wire carries no chain index, so it is derived: with start 32 and one chain already
    // decoded, the next is 33.
    chain.index =
        static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(window.chains.size());
    chain.name = std::move(*name);
    if (*note >= 0) {
      chain.note = *note;
      chain.note_name = ableton_note_name(*note);
    }
    chain.sample_name = std::move(*sample);
    chain.muted = *muted;
    chain.soloed = *soloed;
    for (std::size_t i = 0; i < static_cast<std::size_t>(*listed); ++i) {
      auto device = decode_device(elements.subspan(at + i * kDeviceRecordSize, kDeviceRecordSize));
      if (!device) return std::nullopt;
      chain.devices.push_back(std::move(device->label));
    }
    at += device_elements;
    chain.total_devices = static_cast<std::uint64_t>(*total_devices);
    chain.device_offset = static_cast<std::uint64_t>(*device_offset);
    // With offset 0, 8 devices listed and 20 in total, the next offset is 8. Once the sum reaches
    // the total it stays empty, which tells the caller that the list is complete.
    const std::uint64_t next = chain.device_offset + static_cast<std::uint64_t>(*listed);
    if (next < chain.total_devices) chain.next_device_offset = next;
    window.chains.push_back(std::move(chain));
  }
  return window;
}

// A failure before any window has been decoded can end the read as an error. Later trouble mostly
// ends the loop with a reason and keeps the chains gathered so far, subject to the closing
// fingerprint check.
asio::awaitable<common::Result<RackContents, osc::query::QueryError>> read(
    osc::query::Querier& query, std::int32_t track, const DevicePath& path,
    std::uint32_t chain_offset, std::uint32_t device_offset, std::chrono::nanoseconds timeout) {
  const std::string wire = path.wire();
  auto before =
      co_await read_fingerprint(query, kFingerprint.address, wire_args(track, wire), timeout);
  // Without a first fingerprint there is nothing to compare the second with, so no chains are
  // asked for.
  if (!before) co_return common::err(QueryError::timeout());

  RackContents out;
  bool dropped = false;
  // Chain offsets stay within the wire's int32: the loop stops at the total.
  std::int64_t start = chain_offset;
  int windows = 0;
  while (true) {
    // Four full windows of 32 already reach the 128-chain limit, so this cap matters only when
    // replies bring fewer chains than asked for.
    if (windows == kMaxWindows) {
      out.reason = "windows_exhausted";
      break;
    }
    // Stopping here also keeps the unsigned subtraction below from wrapping.
    if (out.chains.size() >= kMaxChainsPerCall) break;
    const auto count = static_cast<std::int32_t>(
        std::min<std::size_t>(kChainsPerWindow, kMaxChainsPerCall - out.chains.size()));
    ++windows;
    auto reply = co_await query.query(std::string(kChainsRange.address),
                                      wire_args(track, wire, static_cast<std::int32_t>(start),
                                                static_cast<std::int32_t>(device_offset), count),
                                      timeout);
    if (!reply.ok()) {
      const auto& error = reply.error();
      // A time-out after the first window keeps the chains already read. A time-out on the first
      // window, or any other query error on any window, fails the whole read.
      if (error.kind == QueryError::Kind::Timeout && windows > 1) {
        out.reason = "no_reply";
        break;
      }
      co_return common::err(error);
    }
    auto window = decode_window(reply.value(), static_cast<std::int32_t>(start));
    if (!window) {
      out.reason = reason::kMalformedReply;
      break;
    }
    // The first decoded window fixes the total. A later window with another total means the rack
    // changed between queries, so the chains gathered so far no longer belong together.
    if (!out.total_chains) {
      out.total_chains = static_cast<std::uint64_t>(window->total_chains);
      out.is_rack = window->is_rack;
    } else if (*out.total_chains != static_cast<std::uint64_t>(window->total_chains)) {
      out.chains.clear();
      out.reason = "topology_changed";
      dropped = true;
      break;
    }
    // An empty window does not advance the start, so going on would repeat the same query.
    if (window->chains.empty()) break;
    // The start moves by the chains received, not the count requested, so a short window leaves no
    // gap.
    start += static_cast<std::int64_t>(window->chains.size());
    for (auto& chain : window->chains) out.chains.push_back(std::move(chain));
    if (start >= window->total_chains) break;
  }

  // This runs however the loop ended, because a partial page needs the same proof that the rack
  // stayed as it was. Its outcome may replace a reason recorded in the loop.
  auto after =
      co_await read_fingerprint(query, kFingerprint.address, wire_args(track, wire), timeout);
  if (!after) {
    out.reason = "rack_fingerprint_unverified";
    dropped = true;
  } else if (*after != *before ||
             (out.total_chains && *out.total_chains != static_cast<std::uint64_t>(before->count))) {
    out.reason = "topology_changed";
    dropped = true;
  }
  // The total and the Rack flag are kept, but there is no next offset, since a position in a rack
  // that may have changed is no place to continue from.
  if (dropped) {
    out.chains.clear();
    out.truncated = false;
    out.next_offset.reset();
    co_return out;
  }
  // With 200 chains read from offset 0, four windows bring the start to 128, so the page is
  // truncated and continues at 128. A read cut short by a missing reply or a malformed window
  // resumes in the same way from the first chain not received.
  if (out.total_chains && *out.total_chains > static_cast<std::uint64_t>(start)) {
    out.truncated = true;
    out.next_offset = static_cast<std::uint64_t>(start);
  }
  co_return out;
}

// The total and the Rack flag are absent when no window was decoded, whereas the next offset is
// then null. The reason is not written here, so a caller that wants to report it must take it from
// the contents.
common::Json payload(const RackContents& contents) {
  common::Json chains = common::Json::array();
  for (const auto& chain : contents.chains) chains.push_back(chain_json(chain));
  common::Json out = common::Json::object();
  out["chains"] = std::move(chains);
  out["truncated"] = contents.truncated;
  out["next_offset"] = contents.next_offset ? common::Json(*contents.next_offset) : common::Json();
  if (contents.total_chains) out["total_chains"] = *contents.total_chains;
  if (contents.is_rack) out["is_rack"] = *contents.is_rack;
  return out;
}

}  // namespace tools::rack_contents
