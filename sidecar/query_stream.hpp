#pragma once
// Turns a runQuery answer into the page's {"documents": [...]} text as it arrives, without a
// JSON tree and without holding Google's whole answer: Google sends a list of result
// elements, and only the element under way is kept until it is complete (past the first
// megabyte, the elements of a few batches on the converting threads). On a 10,000-document
// answer the tree and the whole body cost more memory and time than the rest of the
// sidecar's work together. Integers beyond 2^53 are written as page_json.hpp says.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sidecar/page_json.hpp"

namespace sidecar {

// How a large answer is spread over the converting threads. After the first `inline_bytes`
// of an answer, whole result elements are gathered into batches of about `batch_bytes` and
// converted on a few threads shared by all answers, then joined in order; an answer no
// larger than `inline_bytes` is converted on the caller's thread alone and starts no thread.
// The service uses the defaults; tests make batches of single elements.
struct QueryBatching {
  std::size_t inline_bytes = std::size_t{1} << 20;
  std::size_t batch_bytes = std::size_t{1} << 20;
  // Called as each batch is taken for the answer and as each is handed to the converting
  // threads, the steps that need memory; tests throw from it, as those steps do when memory
  // runs out. The answer then fails with that exception (after waiting for its batches under
  // way), never waits for a batch that was not handed over.
  void (*on_batch_step)() = nullptr;
};

// One answer's conversion; not thread-safe itself (one per request), while the converting
// threads behind it serve every request. The answer text, and the error of the first failing
// element in the answer's order, are the same however the answer is spread over threads.
class QueryAnswerWriter {
public:
  // `documents_name` is "projects/<p>/databases/(default)/documents", cut off references.
  explicit QueryAnswerWriter(std::string documents_name, QueryBatching batching = {});
  ~QueryAnswerWriter();
  QueryAnswerWriter(const QueryAnswerWriter &) = delete;
  QueryAnswerWriter &operator=(const QueryAnswerWriter &) = delete;

  // Takes the next piece of Google's answer, in any size. Throws ApiError(502) with
  // Google's message for an error element, or for text that is not a runQuery answer.
  void feed(std::string_view piece);
  // The page's answer text. Throws ApiError(502) when Google's answer ended early.
  std::string finish();

  struct Batches; // the batches of one answer under way on the converting threads

private:
  std::string_view scan(std::string_view input, std::size_t batch_from);
  void scan_batched(std::string_view input);
  // Reads on from `i` for the end of the element under way, by its braces outside texts;
  // true with `i` just past it.
  bool find_element_end(std::string_view input, std::size_t &i);
  bool convert(std::string_view text, bool whole, std::size_t &used);
  void element(std::string_view text);
  // Joins every batch still under way, in order: the first one that failed throws.
  void join_batches();

  enum class State { Start, Between, InElement, Single, Done };
  std::string prefix_;
  QueryBatching batching_;
  std::string pending_;  // the unconverted rest of the input
  std::size_t scan_ = 0; // where scanning resumes in pending_
  std::size_t last_element_ = 0; // the size of the element converted last
  std::size_t element_start_ = 0;
  std::size_t received_ = 0; // bytes of the answer fed so far
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false; // the next byte stands after an unpaired backslash
  State state_ = State::Start;
  std::string out_;
  std::size_t documents_ = 0;
  BigIntegerPaths paths_;
  std::string scratch_; // reused for each timestamp
  std::unique_ptr<Batches> batches_; // once the answer is converted in batches
};

// The answer texts of large queries take several MiB, and fresh memory costs a page fault
// for every 4 KiB the first time it is written, which on 10,000 documents takes longer than
// the conversion itself. So the buffer of one answer is kept for the next once the answer
// has been sent (at most kKeptAnswerBytes of it): QueryAnswerWriter writes into the kept
// buffer when there is one, and whoever has sent an answer may hand its text back. The
// batches of large answers are kept the same way, with all their buffers at most
// kKeptBatchPoolBytes together; so at most kKeptQueryBytes stay in all between answers,
// whatever the documents' size.
inline constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;
inline constexpr std::size_t kKeptBatchPoolBytes = std::size_t{16} << 20;
inline constexpr std::size_t kKeptQueryBytes = kKeptAnswerBytes + kKeptBatchPoolBytes;
void keep_answer_buffer(std::string &&text);

// The bytes kept now for later answers: the kept answer buffer and the kept batches' buffers.
std::size_t kept_query_bytes();

// The whole conversion of a complete answer text, as QueryAnswerWriter gives it.
std::string query_answer_text(std::string_view answer, const std::string &documents_name);

} // namespace sidecar
