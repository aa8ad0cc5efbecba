// Proxy::request against the stand-in service: every way a reply can end.

#include <gtest/gtest.h>

#include <cstdlib>

#include "proxy/origin.hpp"
#include "proxy/testing/fixture.hpp"

namespace proxy {
namespace {

using common::Json;
using testing::ProxyFixture;

struct ReplyCase {
  const char* name;
  Json reply;                       // the stand-in's scripted reply for GET /v1/probe
  std::optional<ProxyError> error;  // none: success
};

class RequestTest : public ::testing::Test {
 protected:
  // The service's usual request limit: the stand-in runs in another process,
  // which a busy machine can keep waiting for a core.
  ProxyFixture fx{"request"};

  // Runs one GET without a body to its end and returns the outcome, so a test reads as plain
  // sequential code. The default path is the one the tests script.
  ProxyResult<Reply> get(const char* path = "/v1/probe",
                         std::optional<std::string> token = std::nullopt) {
    return fx.run(fx.proxy->request(Method::Get, path, token, std::nullopt));
  }
};

// Goes through the ways a reply can end and compares the whole error, code and message, with the
// expected one.
TEST_F(RequestTest, EachReplyShapeGivesItsAnswer) {
  const ProxyError could_not_reach = errors::connection_failed();
  const ProxyError interrupted = errors::reply_interrupted();
  const ProxyError unreadable = errors::invalid_response();
  // Code and message fall back separately. A service error with code 5 and message "Down." keeps
  // the message and takes this code; one with code "busy" and message 7 keeps the code and takes
  // this message.
  const ProxyError fallback{"service_unavailable", "Kelvara is temporarily unavailable."};
  // The cap is 2,097,152 bytes (2 MiB), tried at the cap and one byte past it. Both sizes also run
  // chunked, because a chunked reply announces no length and its size shows only as the bytes
  // arrive. An error status with an unreadable body gives the unreadable-body error, not the
  // fallback: the body has to parse before its "error" member can count. A connection cut before
  // the head counts as not reached, one cut after it as interrupted.
  const std::vector<ReplyCase> cases = {
      {"plain success", {{"json", {{"a", 1}}}}, std::nullopt},
      {"chunked success", {{"json", {{"a", 1}}}, {"chunked", true}}, std::nullopt},
      {"service error object",
       {{"status", 400},
        {"json", {{"error", {{"code", "otp_expired"}, {"message", "Old code."}}}}}},
       ProxyError{"otp_expired", "Old code."}},
      {"error as text", {{"status", 500}, {"json", {{"error", "boom"}}}}, fallback},
      {"no error member", {{"status", 503}, {"json", Json::object()}}, fallback},
      {"number code, text message",
       {{"status", 500}, {"json", {{"error", {{"code", 5}, {"message", "Down."}}}}}},
       ProxyError{"service_unavailable", "Down."}},
      {"text code, number message",
       {{"status", 500}, {"json", {{"error", {{"code", "busy"}, {"message", 7}}}}}},
       ProxyError{"busy", fallback.message}},
      {"error status, body not JSON",
       {{"status", 502}, {"body", "<html>bad gateway</html>"}},
       unreadable},
      {"success, body not JSON", {{"body", "ok"}}, unreadable},
      {"success, empty body", {{"body", ""}}, unreadable},
      {"204 without body", {{"status", 204}}, unreadable},
      {"302 is not followed",
       {{"status", 302},
        {"headers", {{"Location", "/v1/elsewhere"}}},
        {"json", {{"error", {{"code", "moved"}, {"message", "Moved."}}}}}},
       ProxyError{"moved", "Moved."}},
      {"exactly the cap", {{"size", 2'097'152}}, std::nullopt},
      {"exactly the cap, chunked", {{"size", 2'097'152}, {"chunked", true}}, std::nullopt},
      {"one byte over the cap", {{"size", 2'097'153}}, errors::response_too_large()},
      {"one byte over the cap, chunked",
       {{"size", 2'097'153}, {"chunked", true}},
       errors::response_too_large()},
      {"nested as deep as allowed", {{"nested", common::kMaxJsonDepth}}, std::nullopt},
      {"nested a million deep", {{"nested", 1'000'000}}, unreadable},
      {"error status, nested a million deep", {{"status", 500}, {"nested", 1'000'000}}, unreadable},
      {"connection cut before the head", {{"drop", true}}, could_not_reach},
      {"connection cut in the body",
       {{"json", {{"long", std::string(4000, 'x')}}}, {"close_after", 100}},
       interrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx.service.script("GET", "/v1/probe", c.reply);
    auto result = get();
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().code << ": " << result.error().message;
    }
  }
  // The redirect's target was never asked for.
  for (const auto& request : fx.service.requests()) EXPECT_NE(request["path"], "/v1/elsewhere");
}

// The same limit gives two different errors, depending on whether the head had arrived when time
// ran out.
TEST_F(RequestTest, AReplyPastTheRequestLimitEndsTheRequest) {
  struct Case {
    const char* name;
    Json reply;
    // Short, so that a case takes seconds, not fifteen; the reply's pause is
    // longer however fast the machine runs.
    std::chrono::milliseconds limit;
    ProxyError error;
  };
  // Each pause is at least twice its limit: 2500 ms against 1000 ms, and 10,000 ms against 5000
  // ms. The limit therefore runs out first in both cases.
  const std::vector<Case> cases = {
      {"time-out before the head",
       {{"delay_ms", 2500}, {"json", Json::object()}},
       std::chrono::milliseconds(1000),
       errors::connection_failed()},
      // The head and the first bytes must come within the limit, even from a
      // stand-in kept waiting for a core.
      {"time-out in the body",
       {{"json", {{"long", std::string(4000, 'x')}}}, {"stall_after", 100}, {"stall_ms", 10'000}},
       std::chrono::milliseconds(5000),
       errors::reply_interrupted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own limit, so this comes before get(), which uses whatever proxy the
    // fixture holds at that moment.
    fx.build(c.limit);
    fx.service.script("GET", "/v1/probe", c.reply);
    auto result = get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

// Complements the table's cap case, which checks only for success, by showing that no part of the
// body was lost.
TEST_F(RequestTest, ExactCapBodyIsParsed) {
  fx.service.script("GET", "/v1/probe", {{"size", 2'097'152}});
  auto result = get();
  ASSERT_TRUE(result.ok());
  // The body is one JSON string, so two of its 2,097,152 bytes are the quotes and 2,097,150
  // characters remain.
  EXPECT_EQ(result->json.get<std::string>().size(), 2'097'150u);
}

// A token that cannot go into a header is dropped without failing the reply: the request succeeds
// in every case here.
TEST_F(RequestTest, IssuedTokenIsTakenOnlyWhenHeaderSafe) {
  struct Case {
    const char* name;
    Json headers;
    std::optional<std::string> issued;
  };
  // An empty header value yields an empty string, which is distinct from the nullopt of a missing
  // header. The é is sent as the UTF-8 bytes C3 A9, both above 126, so that token is dropped,
  // while a tab is accepted.
  const std::vector<Case> cases = {
      {"plain token", {{"set-auth-token", "abc.DEF-123"}}, "abc.DEF-123"},
      {"name in other case", {{"Set-Auth-Token", "t1"}}, "t1"},
      {"empty value", {{"set-auth-token", ""}}, ""},
      {"tab inside", {{"set-auth-token", "a\tb"}}, "a\tb"},
      {"byte above 126", {{"set-auth-token", "ab\u00e9"}}, std::nullopt},
      {"no header", Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body must be valid JSON even though only the header matters here, since an empty body
    // would turn the reply into an error.
    fx.service.script("GET", "/v1/probe", {{"headers", c.headers}, {"json", Json::object()}});
    auto result = get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->issued_token, c.issued);
  }
}

// The token appears twice in the message, so replacing just the first occurrence would fail. It
// also appears in the code, to pin down that redaction covers the message alone.
TEST_F(RequestTest, TokenIsRedactedFromServiceMessages) {
  fx.service.script(
      "GET", "/v1/probe",
      {{"status", 401},
       {"json",
        {{"error", {{"code", "bad_tok-1"}, {"message", "Token tok-1 refused; tok-1 expired."}}}}}});
  // The token sent with the request is also the text looked for in the reply, so it has to match
  // the one in the scripted message.
  auto result = get("/v1/probe", "tok-1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "bad_tok-1");  // the code is taken as it is
  EXPECT_EQ(result.error().message, "Token [redacted] refused; [redacted] expired.");
}

TEST_F(RequestTest, SendsVersionTokenAndJsonBodyWithoutExpect) {
  // A body large enough that curl would otherwise ask "Expect: 100-continue".
  const Json body = {{"big", std::string(200'000, 'y')}, {"a", 1}};
  fx.service.script("POST", "/v1/probe", {{"json", Json::object()}});
  auto result =
      fx.run(fx.proxy->request(Method::Post, "/v1/probe", std::string("tok-2"), JsonBody(body)));
  ASSERT_TRUE(result.ok());
  auto seen = fx.service.requests().back();
  EXPECT_EQ(seen["method"], "POST");
  // The version is spelled out, so raising the client's version means changing this line too.
  EXPECT_EQ(seen["version"], "0.2.13");
  EXPECT_EQ(seen["authorization"], "Bearer tok-2");
  EXPECT_EQ(seen["content_type"], "application/json");
  EXPECT_TRUE(seen["expect"].is_null());
  // Comparing the full text shows that the large body arrived whole and in the compact form.
  EXPECT_EQ(seen["body"], common::dump_compact(body));
}

TEST_F(RequestTest, UnsafeTokenIsNeverSent) {
  auto result = get("/v1/probe", std::string("tok\r\nX-Evil: 1"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "session_error");
  EXPECT_TRUE(fx.service.requests().empty());
}

// The fixture only runs the coroutine here. The proxy under test is a separate one, aimed at a
// loopback port where nothing is expected to listen.
TEST(RequestOrigin, ClosedPortCannotBeReached) {
  testing::ProxyFixture fx("closed");
  ProxyConfig config;
  config.origin = "http://127.0.0.1:1";
  config.credentials = std::make_unique<testing::FakeCredentials>();
  auto proxy = Proxy::create(std::move(config));
  auto result = fx.run(proxy->request(Method::Get, "/v1/account", std::nullopt, std::nullopt));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), errors::connection_failed());
}

TEST(RequestOrigin, SelfSignedCertificateIsRefused) {
  const auto folder = testing::fresh_folder("tls");
  const auto cert = (folder / "cert.pem").string();
  const auto key = (folder / "key.pem").string();
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  if (std::system(make_cert.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  testing::StandIn tls_service({cert, key});
  ASSERT_TRUE(tls_service.origin().starts_with("https://"));
  ProxyConfig config;
  config.origin = tls_service.origin();
  config.config_folder = folder;
  config.credentials = std::make_unique<testing::FakeCredentials>();
  auto proxy = Proxy::create(std::move(config));
  asio::io_context io;
  auto result =
      testing::run_task(io, proxy->request(Method::Get, "/v1/account", std::nullopt, std::nullopt));
  ASSERT_FALSE(result.ok());
  // A refused certificate is reported like an unreachable service, with no error of its own.
  EXPECT_EQ(result.error(), errors::connection_failed());
  std::filesystem::remove_all(folder);
}

TEST(ServiceOrigin, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::string(built_origin())},
      {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"https://staging.example.org", "https://staging.example.org"},
      {"http://example.org", std::nullopt},
      {"http://localhost:8123", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:99999", std::nullopt},
      {"http://127.0.0.1:80@evil.example", std::nullopt},
      {"https://example.org/path", std::nullopt},
      {"ftp://127.0.0.1:21", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    auto origin = service_origin(c.value);
    if (c.origin) {
      ASSERT_TRUE(origin.ok()) << origin.error();
      EXPECT_EQ(origin.value(), *c.origin);
    } else {
      ASSERT_FALSE(origin.ok());
      // Only the start of the message is fixed, so the rest can be reworded without breaking the
      // test.
      EXPECT_TRUE(origin.error().starts_with("pilot: refusing service origin"));
    }
  }
}

}  // namespace
}  // namespace proxy
