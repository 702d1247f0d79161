#pragma once
// The JSON text of every answer the page reads. The page reads answers with the browser's
// own JSON reader, which rounds integers beyond 2^53, so such integers are written as texts
// and the answer object gets one more member, `bigIntegers`, listing where they stand: each
// entry is the path from the answer's root to one of them, member names as texts and list
// positions as numbers, e.g. {"documents":[{"data":{"n":"9007199254740993"}}],
// "bigIntegers":[["documents",0,"data","n"]]}. The page turns exactly those texts back into
// integers; a text that merely looks like a number is not listed and stays a text. Answers
// without such integers are plain JSON and have no `bigIntegers` member. Every answer that
// can hold integers is an object. Thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sidecar {

inline constexpr std::string_view kBigIntegersMember = "bigIntegers";

// The largest integer the page's reader keeps exact as a plain number (2^53 - 1).
inline constexpr std::int64_t kMaxPageInteger = (std::int64_t{1} << 53) - 1;
constexpr bool fits_page_number(std::int64_t n) { return n >= -kMaxPageInteger && n <= kMaxPageInteger; }

// Where the writers stand, as JSON tokens ("\"name\"" or "12"); the path of a big integer is
// copied from it into the list.
class BigIntegerPaths {
public:
  void push(std::string_view token) { stack_.emplace_back(token); }
  void push_index(std::size_t index) { stack_.push_back(std::to_string(index)); }
  void pop() { stack_.pop_back(); }
  // Records the current place (the caller has pushed the big integer's own name or index).
  void record();
  [[nodiscard]] bool empty() const { return list_.empty(); }
  // A place to go back to when a part written since has to be written again.
  struct Mark {
    std::size_t depth;
    std::size_t listed;
  };
  [[nodiscard]] Mark mark() const { return {stack_.size(), list_.size()}; }
  void reset(Mark mark) {
    stack_.resize(mark.depth);
    list_.resize(mark.listed);
  }
  // Adds the entries of `part`, which were recorded from a place one list below this one, as
  // though recorded here: each of them starts with an index into that list, which is moved on
  // by `first_index`, and this place's path is put before it.
  void append_part(const BigIntegerPaths &part, std::size_t first_index);
  // Appends `,"bigIntegers":[...]` when anything was recorded.
  void append_member(std::string &out) const;

private:
  std::vector<std::string> stack_;
  std::string list_; // the entries written so far, comma-separated
};

// Appends `value` to `out` as the page reads it, recording big integers in `paths`. Invalid
// UTF-8 in texts is replaced rather than failing the whole answer.
void write_page_value(const nlohmann::json &value, std::string &out, BigIntegerPaths &paths);

// The whole answer's text: `answer` written as above and, when it is an object holding big
// integers, the `bigIntegers` member after its own members.
std::string page_json_text(const nlohmann::json &answer);

} // namespace sidecar
