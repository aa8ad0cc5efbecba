// Feeds arbitrary text to the page's bridge as a message from the page, and
// the arguments of every call it lets through to the command argument checks
// for one command of each argument type. Every message must be answered
// exactly once, with a value or an error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command/arguments.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  window::PageBridge bridge("n0nce", handle, [] {});
  int replies = 0;
  bridge.receive("kelvara://app/index.html", std::string(reinterpret_cast<const char*>(data), size),
                 [&replies](std::string reply) {
                   ++replies;
                   if (reply.empty() || (reply[0] != 'o' && reply[0] != 'e')) std::abort();
                   if (!common::parse(std::string_view(reply).substr(1)).ok()) std::abort();
                 });
  if (replies != 1) std::abort();
  return 0;
}
