// libFuzzer target: every tool call fed hostile connector replies through the
// scripted querier. The input picks the tool, then lists the replies the
// connector gives, one per read in the order the reads are made; once they
// run out, reads time out. A reply may start with the read's own key
// arguments, so its body reaches past the echo checks.
//
// Input: byte 0 picks the tool; then per reply a header byte (bit 7: echo the
// key; bits 0-4: the number of values) and its values, each a type byte
// (0 int32, 1 float, 2 string, 3 nil, 4 true, 5 false, 6 double, 7 int64)
// and its bytes (4 for int32 and float, 8 for double and int64, a length byte
// and that many bytes for a string).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "tools/dispatch/connector_addresses.hpp"
#include "tools/dispatch/execute.hpp"
#include "tools/testing/context.hpp"

namespace {

using tools::testing::ScriptedQuerier;

struct Reply {
  bool echo_key = false;
  osc::Args values;
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T number() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  osc::Value value() {
    switch (byte() % 8) {
      case 0:
        return number<std::int32_t>();
      case 1:
        return number<float>();
      case 2: {
        std::string text;
        for (std::uint8_t n = byte(); n > 0 && !empty(); --n)
          text.push_back(static_cast<char>(byte()));
        return text;
      }
      case 3:
        return osc::Nil{};
      case 4:
        return true;
      case 5:
        return false;
      case 6:
        return number<double>();
      default:
        return number<std::int64_t>();
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::pair<const char*, const char*> kCalls[] = {
    {"get_track_detail", R"({"track":0})"},
    {"get_clip_notes", R"({"track":0,"clip":0})"},
    {"get_clips", "{}"},
    {"get_clips", R"({"track":1})"},
    {"get_arrangement", "{}"},
    {"get_arrangement_notes", R"({"track":0,"index":0})"},
    {"get_device_chains", "{}"},
    {"get_mixer", "{}"},
    {"get_device_params", R"({"track":0,"path":[0,0,1]})"},
    {"get_rack_contents", R"({"track":1,"path":[0]})"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const auto& [tool, args] = kCalls[input.byte() % std::size(kCalls)];
  auto replies = std::make_shared<std::deque<Reply>>();
  while (!input.empty()) {
    const std::uint8_t head = input.byte();
    Reply reply{(head & 0x80) != 0, {}};
    for (int n = head & 0x1f; n > 0 && !input.empty(); --n) reply.values.push_back(input.value());
    replies->push_back(std::move(reply));
  }

  const osc::arity::Table table = tools::connector_addresses();
  auto connector = std::make_shared<ScriptedQuerier>(
      [replies, table](const std::string& address,
                       const osc::Args& asked) -> osc::query::QueryResult {
        if (replies->empty()) return tools::testing::timed_out();
        Reply next = std::move(replies->front());
        replies->pop_front();
        osc::Args out;
        if (next.echo_key) {
          const std::size_t keys = std::min(table.key_arity(address).key_args(), asked.size());
          out.assign(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(keys));
        }
        out.insert(out.end(), next.values.begin(), next.values.end());
        return out;
      });

  tools::ToolContext context = tools::make_tool_context();
  tools::testing::put_track_count(*context.mirror, 2);
  tools::testing::put_track_name(*context.mirror, 0, "A");
  tools::testing::put_track_name(*context.mirror, 1, "B");
  tools::testing::connect(context, connector);
  (void)tools::testing::run_to_end(tools::execute(context, tool, common::parse(args).value()));
  return 0;
}
