/*
 * Checks that Handler passes a text argument on without copying its characters, to a main-thread
 * body and to a runtime body. Each body records the address it sees in its own global, and the
 * test compares that with the address taken before the arguments were moved in.
 */
#include "command/handler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace command {
namespace {

struct Services {};

// Where each body found its "text" argument's characters.
const char* g_main_seen = nullptr;
const char* g_runtime_seen = nullptr;

Answer main_body(const Args& args, const Services&) {
  g_main_seen = args.json("text").get_ref<const std::string&>().data();
  return Answer::null();
}

asio::awaitable<Answer> runtime_body(Args args, const Services&) {
  g_runtime_seen = args.json("text").get_ref<const std::string&>().data();
  co_return Answer::null();
}

const std::vector<Command<Services>> kTable = {
    {"on_main", {{"text", ArgType::Text}}, MainBody<Services>(main_body)},
    {"on_runtime", {{"text", ArgType::Text}}, RuntimeBody<Services>(runtime_body)},
};

TEST(Handler, HandsTheArgumentsToTheBodyWithoutCopyingThem) {
  // A large argument reaches the body in the very block the parse made for it.
  common::Runtime runtime(1, 1);
  const Services services;
  Handler<Services> handler(runtime, services, kTable);
  for (const char* name : {"on_main", "on_runtime"}) {
    // At 100,000 characters the text lies on the heap, so a move keeps its address while a copy
    // would not. `extra` is in no command's specs, yet the call must still succeed.
    common::Json arguments = {{"text", std::string(100'000, 'x')}, {"extra", 1}};
    const char* made = arguments["text"].get_ref<const std::string&>().data();
    std::promise<std::string> answered;
    ASSERT_TRUE(handler.handle(name, std::move(arguments),
                               [&](Answer answer) { answered.set_value(answer.json()); }));
    // Waiting here comes before reading the globals: the runtime body writes its global on another
    // thread, and the future orders that write before the comparison.
    EXPECT_EQ(answered.get_future().get(), "null") << name;
    EXPECT_EQ(std::string(name) == "on_main" ? g_main_seen : g_runtime_seen, made) << name;
  }
}

}  // namespace
}  // namespace command
