/*
 * Turns JSON into conversation records and back, each kind of record read by a table of its keys.
 * A reader hands its shape and table to read_record, and the lambda of a key fills one member;
 * nested records and lists go through read_feedback, read_list and read_term, whose refusals are
 * passed up. The to_json overloads are written by hand and do not use the tables, so a new key
 * must be added in both places, in the same position.
 */
#include "threads/records.hpp"

#include <array>

#include "common/record_reader.hpp"

namespace threads {

namespace {

// The record reader's vocabulary (Field, read_text, …) is used throughout.
using namespace common;  // NOLINT(google-build-using-namespace)
using common::OrderedJson;

// The number is the fewest elements the array form may have: ["Send"] is refused, ["Send","a
// route"] is read.
constexpr RecordShape kTermShape{"Term", 2, false};
// The order of the rows is part of the format: an element of the array form is read by the row at
// its position, so moving a row changes what stored arrays mean.
constexpr std::array<Field<Term>, 2> kTermFields{{
    {"term", true, [](const Json& v, Term& r) { return read_text(v, r.term); }},
    {"meaning", true, [](const Json& v, Term& r) { return read_text(v, r.meaning); }},
}};

constexpr RecordShape kFeedbackShape{"Feedback", 3, false};
constexpr std::array<Field<Feedback>, 3> kFeedbackFields{{
    {"outcome", true, [](const Json& v, Feedback& r) { return read_text(v, r.outcome); }},
    {"heard", true, [](const Json& v, Feedback& r) { return read_text(v, r.heard); }},
    {"shared", true, [](const Json& v, Feedback& r) { return read_bool(v, r.shared); }},
}};

// Only question must be there in an object, but an array needs its first three elements:
// ["q",null] is refused, ["q",null,null] is read, and a fourth element is read as turnId. Ten
// elements are more than the table has and are refused.
constexpr RecordShape kExchangeShape{"Exchange", 3, false};
constexpr std::array<Field<Exchange>, 9> kExchangeFields{{
    {"question", true, [](const Json& v, Exchange& r) { return read_text(v, r.question); }},
    {"answer", false, [](const Json& v, Exchange& r) { return read_optional_text(v, r.answer); }},
    {"error", false, [](const Json& v, Exchange& r) { return read_optional_text(v, r.error); }},
    {"turnId", false, [](const Json& v, Exchange& r) { return read_optional_text(v, r.turn_id); }},
    {"feedback", false,
     [](const Json& v, Exchange& r) -> Refusal {
       // A refusal inside the feedback refuses the whole exchange; r.feedback is set only once the
       // rating has been read in full.
       auto feedback = read_feedback(v);
       if (!feedback.ok()) return feedback.error();
       r.feedback = std::move(feedback).value();
       return std::nullopt;
     }},
    {"move", false, [](const Json& v, Exchange& r) { return read_optional_text(v, r.move); }},
    {"tracksRead", false,
     [](const Json& v, Exchange& r) -> Refusal {
       // Read into a local list so that [] becomes a present, empty list, which to_json writes
       // back as [], and not an absent key.
       std::vector<std::string> tracks;
       if (auto refused = read_texts(v, tracks)) return refused;
       r.tracks_read = std::move(tracks);
       return std::nullopt;
     }},
    {"accountId", false,
     [](const Json& v, Exchange& r) { return read_optional_text(v, r.account_id); }},
    {"terms", false,
     [](const Json& v, Exchange& r) -> Refusal {
       std::vector<Term> terms;
       // The refusal names the element that failed, as in: "terms" [0]: Term: "meaning" is
       // missing.
       if (auto refused = read_list(v, terms, read_term)) return refused;
       r.terms = std::move(terms);
       return std::nullopt;
     }},
}};

// All five keys are required, so the array form has exactly five elements; four or six are
// refused.
constexpr RecordShape kBulletShape{"Bullet", 5, false};
constexpr std::array<Field<Bullet>, 5> kBulletFields{{
    {"id", true, [](const Json& v, Bullet& r) { return read_text(v, r.id); }},
    {"kind", true, [](const Json& v, Bullet& r) { return read_text(v, r.kind); }},
    {"text", true, [](const Json& v, Bullet& r) { return read_text(v, r.text); }},
    {"at", true, [](const Json& v, Bullet& r) { return read_u64(v, r.at); }},
    {"hers", true, [](const Json& v, Bullet& r) { return read_bool(v, r.hers); }},
}};

// Unlike tracksRead in an exchange, tracks is required here: [] is read, null is refused.
constexpr RecordShape kOutcomeShape{"Outcome", 7, false};
constexpr std::array<Field<Outcome>, 7> kOutcomeFields{{
    {"turnId", true, [](const Json& v, Outcome& r) { return read_text(v, r.turn_id); }},
    {"move", true, [](const Json& v, Outcome& r) { return read_text(v, r.move); }},
    {"outcome", true, [](const Json& v, Outcome& r) { return read_text(v, r.outcome); }},
    {"heard", true, [](const Json& v, Outcome& r) { return read_text(v, r.heard); }},
    {"tracks", true, [](const Json& v, Outcome& r) { return read_texts(v, r.tracks); }},
    {"answer", true, [](const Json& v, Outcome& r) { return read_text(v, r.answer); }},
    {"at", true, [](const Json& v, Outcome& r) { return read_u64(v, r.at); }},
}};

// Reads a JSON array with read_one for each element; one refused element refuses the list. The
// list's name goes straight before the refusal, which starts with the position: exchanges[2]:
// Exchange: "question" must be a text.
template <class Record>
common::Result<std::vector<Record>, std::string> list_of(
    const Json& value, std::string_view what,
    common::Result<Record, std::string> (*read_one)(const Json&)) {
  std::vector<Record> records;
  if (auto refused = read_list(value, records, read_one)) {
    return common::err(std::string(what) + *refused);
  }
  return records;
}

// An absent text leaves no key at all, while "" is still written, so the two stay apart when read
// again.
void put_optional(OrderedJson& object, const char* key, const std::optional<std::string>& text) {
  if (text) object[key] = *text;
}

OrderedJson optional_text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

common::Result<Exchange, std::string> read_exchange(const Json& value) {
  return read_record(value, kExchangeShape, kExchangeFields);
}
common::Result<Term, std::string> read_term(const Json& value) {
  return read_record(value, kTermShape, kTermFields);
}
common::Result<Feedback, std::string> read_feedback(const Json& value) {
  return read_record(value, kFeedbackShape, kFeedbackFields);
}
common::Result<Bullet, std::string> read_bullet(const Json& value) {
  return read_record(value, kBulletShape, kBulletFields);
}
common::Result<Outcome, std::string> read_outcome(const Json& value) {
  return read_record(value, kOutcomeShape, kOutcomeFields);
}

common::Result<std::vector<Exchange>, std::string> read_exchanges(const Json& value) {
  return list_of<Exchange>(value, "exchanges", read_exchange);
}
common::Result<std::vector<Bullet>, std::string> read_bullets(const Json& value) {
  return list_of<Bullet>(value, "note", read_bullet);
}
common::Result<std::vector<Outcome>, std::string> read_outcomes(const Json& value) {
  return list_of<Outcome>(value, "outcomes", read_outcome);
}

OrderedJson to_json(const Term& term) {
  OrderedJson object = OrderedJson::object();
  object["term"] = term.term;
  object["meaning"] = term.meaning;
  return object;
}

OrderedJson to_json(const Feedback& feedback) {
  OrderedJson object = OrderedJson::object();
  object["outcome"] = feedback.outcome;
  object["heard"] = feedback.heard;
  object["shared"] = feedback.shared;
  return object;
}

// Keys are written in the order they are assigned, which follows the rows of kExchangeFields. An
// exchange given with its keys out of order is thus written back in table order.
OrderedJson to_json(const Exchange& exchange) {
  OrderedJson object = OrderedJson::object();
  object["question"] = exchange.question;
  object["answer"] = optional_text_or_null(exchange.answer);
  object["error"] = optional_text_or_null(exchange.error);
  put_optional(object, "turnId", exchange.turn_id);
  if (exchange.feedback) object["feedback"] = to_json(*exchange.feedback);
  put_optional(object, "move", exchange.move);
  if (exchange.tracks_read) object["tracksRead"] = *exchange.tracks_read;
  put_optional(object, "accountId", exchange.account_id);
  if (exchange.terms) object["terms"] = list_json(*exchange.terms);
  return object;
}

OrderedJson to_json(const Bullet& bullet) {
  OrderedJson object = OrderedJson::object();
  object["id"] = bullet.id;
  object["kind"] = bullet.kind;
  object["text"] = bullet.text;
  // Unsigned 64-bit in the reader and here, so 18446744073709551615 comes back digit for digit.
  object["at"] = bullet.at;
  object["hers"] = bullet.hers;
  return object;
}

OrderedJson to_json(const Outcome& outcome) {
  OrderedJson object = OrderedJson::object();
  object["turnId"] = outcome.turn_id;
  object["move"] = outcome.move;
  object["outcome"] = outcome.outcome;
  object["heard"] = outcome.heard;
  object["tracks"] = outcome.tracks;
  object["answer"] = outcome.answer;
  object["at"] = outcome.at;
  return object;
}

}  // namespace threads
