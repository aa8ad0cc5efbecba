// The account commands as the page's bridge runs them: their answers and the
// trace that sign-out and deletion empty.

#include "proxy/commands.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>

#include "common/runtime.hpp"
#include "proxy/testing/fixture.hpp"
#include "trace/trace.hpp"

namespace proxy {
namespace {

using testing::ProxyFixture;

// The trace starts with one step, so emptying it shows as steps() going from 1 to 0.
class AccountCommandsTest : public ::testing::Test {
 protected:
  AccountCommandsTest() { (*trace->lock().value()).push(trace::TraceStep{}); }
  using Body = asio::awaitable<command::Answer> (*)(command::Args, std::shared_ptr<Proxy>);
  using TraceBody = asio::awaitable<command::Answer> (*)(command::Args, std::shared_ptr<Proxy>,
                                                         trace::SharedTrace);
  // The body's signature picks the overload: two parameters match Body, and a third for the trace
  // matches TraceBody, as with sign-out and deletion.
  command::Answer run(Body body, common::Json args = common::Json::object()) {
    return finish(body(command::Args(std::move(args)), fx.proxy));
  }
  command::Answer run(TraceBody body, common::Json args = common::Json::object()) {
    return finish(body(command::Args(std::move(args)), fx.proxy, trace));
  }
  command::Answer finish(asio::awaitable<command::Answer> task) {
    std::promise<command::Answer> answer;
    // The lambda takes the task and promise as parameters, which the coroutine's frame keeps;
    // captures would die with the temporary closure. The promise itself stays on this stack frame,
    // which get() holds until the answer is set.
    asio::co_spawn(
        runtime.executor(),
        [](asio::awaitable<command::Answer> task,
           std::promise<command::Answer>& out) -> asio::awaitable<void> {
          out.set_value(co_await std::move(task));
        }(std::move(task), answer),
        asio::detached);
    return answer.get_future().get();
  }
  std::size_t steps() { return (*trace->lock().value()).size(); }

  // Declared before the runtime, so it is destroyed after it.
  ProxyFixture fx{"commands"};
  common::Runtime runtime{1, 1};
  trace::SharedTrace trace = trace::make_shared_trace();
};

TEST_F(AccountCommandsTest, SignOutAnswersNullAndEmptiesTheTraceOnlyOnSuccess) {
  fx.store_session("ada@example.org");
  fx.service.script("POST", "/auth/sign-out", {{"drop", true}});
  auto failed = run(account_sign_out_body);
  EXPECT_EQ(failed.kind(), command::Answer::Kind::ServiceError);
  EXPECT_EQ(steps(), 1u) << "the trace stays while the producer stays signed in";

  // Nothing new is scripted for this second call, so it succeeds and clears the step that the
  // failed one kept.
  auto done = run(account_sign_out_body);
  EXPECT_EQ(done.json(), "null");
  EXPECT_EQ(steps(), 0u);
  EXPECT_EQ(run(account_status_body).json(), R"({"access":"signed_out","capture":false})");
}

TEST_F(AccountCommandsTest, ADeeplyNestedReplyIsUnreadableNotWrittenOut) {
  fx.store_session("ada@example.org");
  // The reply must fail inside account(), before view_answer has a value to write; the page then
  // gets only a code and a sentence.
  fx.service.script("GET", "/v1/account", {{"nested", 1'000'000}});
  EXPECT_EQ(run(account_status_body).json(),
            R"({"code":"invalid_response","message":"The service returned an unreadable reply."})");
}

TEST_F(AccountCommandsTest, ErrorsReachThePageAsCodeAndMessage) {
  // No session is stored here. Deletion answers through null_answer and consent through
  // view_answer, so the pair covers both error paths.
  EXPECT_EQ(run(account_delete_body).json(),
            R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
  EXPECT_EQ(run(account_consent_body, {{"enabled", true}}).json(),
            R"({"code":"sign_in_required","message":"Sign in to Kelvara to continue."})");
}

}  // namespace
}  // namespace proxy
