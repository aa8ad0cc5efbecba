#pragma once

// The conversation records the page builds and the native side stores and
// hands back as they came: exchanges with their terms and feedback, note
// bullets and outcomes. They are accepted or refused by shape only (see
// common/record_reader.hpp); no value is checked, repaired or defaulted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace threads {

struct Term {
  std::string term;
  std::string meaning;
};

// An older rating that the page carries through unchanged.
struct Feedback {
  std::string outcome;
  std::string heard;
  bool shared = false;
};

// One question and what became of it. "answer" and "error" are always
// written (null when absent); the other optional keys only when present, and
// an empty text or list is present.
struct Exchange {
  std::string question;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::optional<std::string> turn_id;
  std::optional<Feedback> feedback;
  std::optional<std::string> move;
  std::optional<std::vector<std::string>> tracks_read;
  std::optional<std::string> account_id;
  std::optional<std::vector<Term>> terms;
};

// One line of the set's running note.
struct Bullet {
  std::string id;
  std::string kind;
  std::string text;
  std::uint64_t at = 0;
  bool hers = false;
};

// What the producer did with a suggested move; a thread keeps them as a log.
struct Outcome {
  std::string turn_id;
  std::string move;
  std::string outcome;
  std::string heard;
  std::vector<std::string> tracks;
  std::string answer;
  std::uint64_t at = 0;
};

// Readers: an object or an array form; the error names the record and the key.
common::Result<Exchange, std::string> read_exchange(const common::Json& value);
common::Result<Term, std::string> read_term(const common::Json& value);
common::Result<Feedback, std::string> read_feedback(const common::Json& value);
common::Result<Bullet, std::string> read_bullet(const common::Json& value);
common::Result<Outcome, std::string> read_outcome(const common::Json& value);

// Lists of records, each element in either form.
common::Result<std::vector<Exchange>, std::string> read_exchanges(const common::Json& value);
common::Result<std::vector<Bullet>, std::string> read_bullets(const common::Json& value);
common::Result<std::vector<Outcome>, std::string> read_outcomes(const common::Json& value);

// Writers: the keys in the record's order; compact or indented is the
// caller's choice of dump.
common::OrderedJson to_json(const Exchange& exchange);
common::OrderedJson to_json(const Term& term);
common::OrderedJson to_json(const Feedback& feedback);
common::OrderedJson to_json(const Bullet& bullet);
common::OrderedJson to_json(const Outcome& outcome);

template <class Record>
common::OrderedJson list_json(const std::vector<Record>& records) {
  common::OrderedJson list = common::OrderedJson::array();
  for (const auto& record : records) list.push_back(to_json(record));
  return list;
}

}  // namespace threads
