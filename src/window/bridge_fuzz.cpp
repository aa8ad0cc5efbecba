// Feeds arbitrary text to the page's bridge as a message from the page, as it
// is and behind the nonce (as the bridge's script sends its JSON), and
// the arguments of every call it lets through to the command argument checks
// for one command of each argument type. Every message must be answered
// exactly once, with a value or an error, and give back the bytes it was
// counted for.
// The same text goes to the bounded parse with a bound taken from its first
// byte: what it builds is what the plain parse builds, within the bound, and
// it refuses no text the plain parse takes but for its size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "command/arguments.hpp"
#include "common/json.hpp"
#include "common/json_bounded.hpp"
#include "window/page_bridge.hpp"

namespace {

using command::ArgSpec;
using command::ArgType;

const std::vector<ArgSpec> kSpecs = {
    {"text", ArgType::Text},
    {"uuid", ArgType::Uuid, true},
    {"u8", ArgType::U8, true},
    {"u32", ArgType::U32, true},
    {"u64", ArgType::U64, true},
    {"bool", ArgType::Bool, true},
    {"any", ArgType::Any, true},
    {"experience", ArgType::Experience, true},
    {"channel", ArgType::Channel, true},
    {"record", ArgType::Record, true},
    {"records", ArgType::RecordList, true},
};

bool handle(std::string_view name, const common::Json& arguments, command::Respond respond) {
  if (name == "unknown") return false;
  auto checked = command::check_arguments(name, kSpecs, arguments);
  if (!checked.ok()) {
    respond(command::Answer::plain_error(checked.error()));
    return true;
  }
  const command::Args& args = checked.value();
  // Read every argument back as a body would.
  common::Json echoed = common::Json::object();
  echoed["text"] = args.text("text");
  echoed["uuid"] = args.optional_text("uuid").value_or("");
  echoed["u64"] = args.unsigned_integer("u64");
  echoed["bool"] = args.boolean("bool");
  echoed["any"] = args.json("any");
  echoed["records"] = args.has("records") ? args.json("records").size() : 0;
  respond(command::Answer::value(echoed));
  return true;
}

constexpr std::string_view kNonce = "n0nce";

void receive_once(std::string_view text) {
  window::PageBridge bridge(std::string(kNonce), handle, [] {});
  int replies = 0;
  // An exact copy, so that the sanitizer sees any read past its end.
  const std::vector<char> bytes(text.begin(), text.end());
  window::TextMessage message(std::string_view(bytes.data(), bytes.size()));
  bridge.receive("kelvara://app/index.html", &message, [&replies](std::string reply) {
    ++replies;
    if (reply.empty() || (reply[0] != 'o' && reply[0] != 'e')) std::abort();
    if (!common::parse(std::string_view(reply).substr(1)).ok()) std::abort();
  });
  if (replies != 1 || bridge.pending_bytes() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  receive_once(text);
  receive_once(window::bridge_message(kNonce, text));

  const auto plain = common::parse(text);
  const std::size_t bound = size == 0 ? 0 : std::size_t{data[0]} * 64;
  for (const std::size_t limit : {bound, std::size_t(-1)}) {
    const auto bounded = common::parse_bounded(text, limit);
    if (bounded.ok()) {
      if (!plain.ok() || bounded->value != plain.value() || bounded->parsed_bytes > limit) {
        std::abort();
      }
    } else if (!bounded.error().too_large && plain.ok()) {
      std::abort();
    } else if (limit == std::size_t(-1) && (plain.ok() || bounded.error().too_large)) {
      std::abort();
    }
  }
  return 0;
}
