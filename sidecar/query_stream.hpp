#pragma once
// Turns a runQuery answer into the page's {"documents": [...]} text as it arrives, without a
// JSON tree and without holding Google's whole answer: Google sends a list of result
// elements, and only the element under way is kept until it is complete. On a 10,000-
// document answer the tree and the whole body cost more memory and time than the rest of
// the sidecar's work together. Integers beyond 2^53 are written as page_json.hpp says.
#include <cstddef>
#include <string>
#include <string_view>

#include "sidecar/page_json.hpp"

namespace sidecar {

// One answer's conversion; not thread-safe (one per request).
class QueryAnswerWriter {
public:
  // `documents_name` is "projects/<p>/databases/(default)/documents", cut off references.
  explicit QueryAnswerWriter(std::string documents_name);

  // Takes the next piece of Google's answer, in any size. Throws ApiError(502) with
  // Google's message for an error element, or for text that is not a runQuery answer.
  void feed(std::string_view piece);
  // The page's answer text. Throws ApiError(502) when Google's answer ended early.
  std::string finish();

private:
  void scan(std::string_view input);
  // Reads on from `i` for the end of the element under way, by its braces outside texts;
  // true with `i` just past it. `held` is what of the element comes before `input`.
  bool find_element_end(std::string_view input, std::size_t &i, std::string_view held);
  bool convert(std::string_view text, bool whole, std::size_t &used);
  void element(std::string_view text);
  void element_from_tree(std::string_view text);

  enum class State { Start, Between, InElement, Single, Done };
  std::string prefix_;
  std::string pending_;  // the unconverted rest of the input
  std::size_t scan_ = 0; // where scanning resumes in pending_
  std::size_t last_element_ = 0; // the size of the element converted last
  std::size_t element_start_ = 0;
  int depth_ = 0;
  bool in_string_ = false;
  State state_ = State::Start;
  std::string out_;
  std::size_t documents_ = 0;
  BigIntegerPaths paths_;
  std::string scratch_; // reused for each timestamp
};

// The answer texts of large queries take several MiB, and fresh memory costs a page fault
// for every 4 KiB the first time it is written, which on 10,000 documents takes longer than
// the conversion itself. So the buffer of one answer is kept for the next once the answer
// has been sent (at most kKeptAnswerBytes of it): QueryAnswerWriter writes into the kept
// buffer when there is one, and whoever has sent an answer may hand its text back.
inline constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;
void keep_answer_buffer(std::string &&text);

// The whole conversion of a complete answer text, as QueryAnswerWriter gives it.
std::string query_answer_text(std::string_view answer, const std::string &documents_name);

} // namespace sidecar
