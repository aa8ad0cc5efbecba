// The completion request's text: the body written straight into its place
// reads exactly as the request object written out whole.

#include <gtest/gtest.h>

#include "proxy/complete.hpp"

namespace proxy {
namespace {

using common::Json;
using common::OrderedJson;

// The request as one object in its declared order, the body parsed back so
// it keeps the byte order it was built in, written out whole.
std::string written_whole(std::string_view app_version, const CompletionRound& round) {
  OrderedJson request = OrderedJson::object();
  request["app_version"] = app_version;
  request["body"] = OrderedJson::parse(common::dump_compact(round.body));
  request["capture_epoch"] =
      round.capture_epoch ? OrderedJson(*round.capture_epoch) : OrderedJson(nullptr);
  request["request_id"] = round.request_id;
  request["round"] = round.round;
  request["turn_id"] = round.turn_id;
  request["dozi_version"] = kConnectorWireVersion;
  return common::dump_compact(request);
}

TEST(CompletionRequest, WritesTheBodyInPlaceAsTheWholeRequestWouldRead) {
  Json awkward = Json::parse(
      R"({"z":[1,-2,2.5,1e300,-0.0,18446744073709551615],"a":"quote \" slash \\ line \n é 🎚",)"
      R"("m":{"empty":{},"none":[],"null":null,"yes":true}})");
  awkward["bad"] = std::string("bad \xff byte");
  const struct {
    const char* name;
    Json body;
    std::optional<std::uint64_t> capture_epoch;
    std::uint8_t round;
  } cases[] = {
      {"awkward values, no epoch", awkward, std::nullopt, 1},
      {"empty body, an epoch, round 0", Json::object(), 7, 0},
      {"a body that is not an object", Json::array({"x", 1}), 18446744073709551615u, 255},
  };
  for (const auto& c : cases) {
    const CompletionRound round{"0b6f3c1e-2f4a-4e8b-9c1d-aaaaaaaaaaaa",
                                "1b6f3c1e-2f4a-4e8b-9c1d-bbbbbbbbbbbb", c.round, c.capture_epoch,
                                c.body};
    EXPECT_EQ(completion_request("0.2.13", round), written_whole("0.2.13", round)) << c.name;
  }
}

}  // namespace
}  // namespace proxy
