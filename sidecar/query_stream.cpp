#include "sidecar/query_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "sidecar/api_error.hpp"
#include "sidecar/firestore_values.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

// Thrown inside the converter only, for anything it does not expect; the element is then
// read again through the JSON tree, which reports such elements properly.
struct Unexpected {};

[[noreturn]] void not_json() { throw ApiError(502, "Google answered with a body that is not JSON"); }

// Google's answers are indented, so runs of spaces are skipped a word at a time.
constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

std::uint64_t load8(const char *p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// A mark in the high bit of the first of the eight bytes that is a quote, a backslash or a
// control character (the bytes that end the plain run of a JSON text), zero when none is.
// Marks above the first may be wrong (a borrow runs upwards); the first is exact.
std::uint64_t plain_run_end(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t slash = word ^ (kOnes * '\\');
  const std::uint64_t marks = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((word - kOnes * 0x20) & ~word);
  return marks & kHighs;
}

// Text the page's JSON form writes exactly as it stands between quotes; anything else goes
// through the JSON writer, which escapes it and replaces invalid UTF-8.
bool plain_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_text(std::string &out, std::string_view text) {
  if (plain_ascii(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

template <class Integer> void append_integer(std::string &out, Integer n) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, end);
}

// One pass over one result element that copies JSON tokens (already valid JSON text) into
// the page's answer wherever the page form keeps them unchanged: field names, texts,
// numbers. Only timestamps, references, doubles and integers beyond 2^53 are rewritten.
class Converter {
public:
  Converter(std::string_view in, const std::string &prefix, std::string &out, BigIntegerPaths &paths,
            std::size_t &documents, std::string &scratch)
      : p_(in.data()), end_(in.data() + in.size()), prefix_(prefix), out_(out), paths_(paths), documents_(documents),
        scratch_(scratch) {}

  // Converts the element at the start of the text and returns its length. With `whole` the
  // text must be the element and nothing else; without, the element may be followed by
  // anything, or be cut off (it then fails like any element it cannot read).
  std::size_t element(bool whole) {
    const char *start = p_;
    members([&](std::string_view key) {
      if (key == "\"document\"") {
        document();
      } else if (key == "\"error\"") {
        throw Unexpected{};
      } else {
        skip_value(0);
      }
    });
    if (whole) {
      ws();
      if (p_ != end_) throw Unexpected{};
    }
    return static_cast<std::size_t>(p_ - start);
  }

private:
  // Walks one object, handing each member's key (still quoted) to `on_member`, which must
  // consume the member's value.
  template <class OnMember> void members(OnMember &&on_member) {
    expect('{');
    if (take_if('}')) return;
    do {
      std::string_view key = string_token();
      expect(':');
      on_member(key);
    } while (take_if(','));
    expect('}');
  }

  void document() {
    // The record's head holds the id, which comes from `name`. Google sends `name` first;
    // should `fields` come before it, the data is written first and the head put in front.
    if (documents_) out_ += ',';
    const std::size_t head = out_.size();
    std::string decoded_name;
    std::string_view id;
    bool have_name = false, have_fields = false, head_written = false;
    auto head_text = [&](std::string &to) {
      to += "{\"documentId\":";
      append_text(to, id);
      to += ",\"data\":";
    };
    path_.clear();
    path_.push_back({{}, documents_, true});
    path_.push_back({"\"data\"", 0, false});
    members([&](std::string_view key) {
      if (key == "\"name\"" && !have_name) {
        have_name = true;
        std::string_view name = text_of(string_token(), decoded_name);
        id = name.substr(name.rfind('/') + 1);
      } else if (key == "\"fields\"" && !have_fields) {
        have_fields = true;
        if (have_name) {
          head_text(out_);
          head_written = true;
        }
        fields(0);
      } else {
        skip_value(0);
      }
    });
    if (!have_fields) out_ += "{}";
    if (!head_written) {
      std::string front;
      head_text(front);
      out_.insert(head, front);
    }
    out_ += '}';
    ++documents_;
  }

  void fields(int depth) {
    if (depth > 64) throw Unexpected{};
    expect('{');
    out_ += '{';
    if (!take_if('}')) {
      bool first = true;
      do {
        if (!first) out_ += ',';
        first = false;
        std::string_view name = string_token();
        out_ += name;
        expect(':');
        out_ += ':';
        path_.push_back({name, 0, false});
        value(depth + 1);
        path_.pop_back();
      } while (take_if(','));
      expect('}');
    }
    out_ += '}';
  }

  void value(int depth) {
    expect('{');
    if (take_if('}')) {
      out_ += "null";
      return;
    }
    std::string_view kind = string_token();
    expect(':');
    // The first letter picks the one kind it can be; the whole token must still match.
    switch (kind.size() > 1 ? kind[1] : 0) {
    case 's':
      if (kind != "\"stringValue\"") throw Unexpected{};
      out_ += string_token();
      break;
    case 'b':
      if (kind == "\"bytesValue\"") {
        out_ += string_token();
      } else if (kind == "\"booleanValue\"") {
        if (literal("true")) {
          out_ += "true";
        } else if (literal("false")) {
          out_ += "false";
        } else {
          throw Unexpected{};
        }
      } else {
        throw Unexpected{};
      }
      break;
    case 'i':
      if (kind != "\"integerValue\"") throw Unexpected{};
      integer_value();
      break;
    case 'd':
      if (kind != "\"doubleValue\"") throw Unexpected{};
      ws();
      if (peek_is('"')) {
        string_token(); // "NaN", "Infinity", "-Infinity": no JSON form
        out_ += "null";
      } else {
        double_text(number_token());
      }
      break;
    case 'n':
      if (kind != "\"nullValue\"" || !literal("null")) throw Unexpected{};
      out_ += "null";
      break;
    case 't': {
      if (kind != "\"timestampValue\"") throw Unexpected{};
      std::int64_t seconds = 0;
      std::int32_t nanos = 0;
      std::string_view token = string_token();
      if (token.find('\\') == std::string_view::npos) {
        scratch_.assign(token.substr(1, token.size() - 2));
      } else {
        scratch_ = json::parse(token).get<std::string>();
      }
      parse_timestamp(scratch_, seconds, nanos);
      out_ += "{\"_seconds\":";
      append_integer(out_, seconds);
      out_ += ",\"_nanoseconds\":";
      append_integer(out_, nanos);
      out_ += '}';
      break;
    }
    case 'r': {
      if (kind != "\"referenceValue\"") throw Unexpected{};
      std::string decoded;
      std::string_view path = text_of(string_token(), decoded);
      if (path.substr(0, prefix_.size()) == prefix_) path.remove_prefix(prefix_.size());
      out_ += "{\"_path\":";
      append_text(out_, path);
      out_ += '}';
      break;
    }
    case 'g':
      if (kind != "\"geoPointValue\"") throw Unexpected{};
      geopoint();
      break;
    case 'a':
      if (kind != "\"arrayValue\"") throw Unexpected{};
      array_value(depth);
      break;
    case 'm':
      if (kind != "\"mapValue\"") throw Unexpected{};
      map_value(depth);
      break;
    default:
      throw Unexpected{};
    }
    expect('}'); // exactly one kind per value
  }

  void integer_value() {
    ws();
    std::string_view digits = peek_is('"') ? string_token().substr(1) : number_token();
    if (!digits.empty() && digits.back() == '"') digits.remove_suffix(1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) throw Unexpected{};
    if (fits_page_number(n)) {
      append_integer(out_, n);
      return;
    }
    out_ += '"';
    append_integer(out_, n);
    out_ += '"';
    // Rare enough that the path is handed over only here.
    for (const PathPart &part : path_) {
      if (part.is_index) {
        paths_.push_index(part.index);
      } else {
        paths_.push(part.token);
      }
    }
    paths_.record();
    for (std::size_t i = 0; i < path_.size(); ++i) paths_.pop();
  }

  void geopoint() {
    std::string_view lat, lng;
    members([&](std::string_view key) {
      if (key == "\"latitude\"") {
        lat = number_token();
      } else if (key == "\"longitude\"") {
        lng = number_token();
      } else {
        throw Unexpected{};
      }
    });
    out_ += "{\"latitude\":";
    double_text(lat);
    out_ += ",\"longitude\":";
    double_text(lng);
    out_ += '}';
  }

  void array_value(int depth) {
    bool seen = false;
    members([&](std::string_view key) {
      if (key != "\"values\"" || seen) {
        skip_value(0);
        return;
      }
      seen = true;
      expect('[');
      out_ += '[';
      if (!take_if(']')) {
        std::size_t index = 0;
        do {
          if (index) out_ += ',';
          path_.push_back({{}, index++, true});
          value(depth + 1);
          path_.pop_back();
        } while (take_if(','));
        expect(']');
      }
      out_ += ']';
    });
    if (!seen) out_ += "[]";
  }
  void map_value(int depth) {
    bool seen = false;
    members([&](std::string_view key) {
      if (key != "\"fields\"" || seen) {
        skip_value(0);
        return;
      }
      seen = true;
      fields(depth);
    });
    if (!seen) out_ += "{}";
  }

  // Doubles are written as the JSON writer writes them (shortest round trip, "1" from
  // Google reads as 1.0).
  void double_text(std::string_view text) {
    if (text.empty()) {
      out_ += "0.0";
      return;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) throw Unexpected{};
    if (!std::isfinite(d)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    out_.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, d));
  }

  void skip_value(int depth) {
    if (depth > 64) throw Unexpected{};
    ws();
    if (p_ >= end_) throw Unexpected{};
    char c = *p_;
    if (c == '"') {
      string_token();
    } else if (c == '{') {
      ++p_;
      if (take_if('}')) return;
      do {
        string_token();
        expect(':');
        skip_value(depth + 1);
      } while (take_if(','));
      expect('}');
    } else if (c == '[') {
      ++p_;
      if (take_if(']')) return;
      do {
        skip_value(depth + 1);
      } while (take_if(','));
      expect(']');
    } else if (!(literal("true") || literal("false") || literal("null"))) {
      number_token();
    }
  }

  // --- tokens

  void ws() {
    while (p_ < end_) {
      if (end_ - p_ >= 8 && load8(p_) == kSpaces) {
        p_ += 8;
        continue;
      }
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }
  bool peek_is(char c) {
    ws();
    return p_ < end_ && *p_ == c;
  }
  bool take_if(char c) {
    if (!peek_is(c)) return false;
    ++p_;
    return true;
  }
  void expect(char c) {
    if (!take_if(c)) throw Unexpected{};
  }
  bool literal(std::string_view word) {
    ws();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // The whole string token with its quotes, checked to be valid JSON text.
  std::string_view string_token() {
    ws();
    if (p_ >= end_ || *p_ != '"') throw Unexpected{};
    const char *start = p_++;
    while (true) {
      while (end_ - p_ >= 8) {
        if (const std::uint64_t marks = plain_run_end(load8(p_))) {
          // Little-endian: the lowest mark is the first byte; elsewhere the bytes are read one by one.
          if constexpr (std::endian::native == std::endian::little) p_ += std::countr_zero(marks) / 8;
          break;
        }
        p_ += 8;
      }
      if (p_ >= end_) throw Unexpected{};
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) throw Unexpected{};
      if (c == '\\') {
        if (end_ - p_ < 2) throw Unexpected{};
        const char e = p_[1];
        if (e == 'u') {
          if (end_ - p_ < 6) throw Unexpected{};
          for (int i = 2; i < 6; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(p_[i]))) throw Unexpected{};
          }
          p_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) throw Unexpected{};
        p_ += 2;
        continue;
      }
      ++p_;
    }
    ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  std::string_view number_token() {
    ws();
    const char *start = p_;
    auto digits = [&] {
      const char *from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == from) throw Unexpected{};
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    digits();
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      digits();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      digits();
    }
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  // The text a string token stands for: its inside when it has no escapes, else decoded
  // into `storage`.
  static std::string_view text_of(std::string_view token, std::string &storage) {
    std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner;
    storage = json::parse(token).get<std::string>();
    return storage;
  }

  // Where the converter stands inside the document, for the list of big integers.
  struct PathPart {
    std::string_view token;
    std::size_t index;
    bool is_index;
  };

  const char *p_;
  const char *const end_;
  const std::string &prefix_;
  std::string &out_;
  BigIntegerPaths &paths_;
  std::size_t &documents_;
  std::string &scratch_;
  std::vector<PathPart> path_;
};

// Where converted elements go: the answer's own text, or a batch's.
struct Into {
  const std::string &prefix;
  std::string &out;
  BigIntegerPaths &paths;
  std::size_t &documents;
  std::string &scratch;
};

// Converts the element at the start of `text` (the whole of it with `whole`); false, with
// nothing written, when the converter does not read it.
bool convert_fast(const Into &into, std::string_view text, bool whole, std::size_t &used) {
  const std::size_t written = into.out.size();
  const std::size_t documents = into.documents;
  const BigIntegerPaths::Mark mark = into.paths.mark();
  try {
    used = Converter(text, into.prefix, into.out, into.paths, into.documents, into.scratch).element(whole);
    return true;
  } catch (const Unexpected &) {
  } catch (const ApiError &) {
    // An unreadable timestamp: the tree path reports it in its own words.
  } catch (const json::exception &) {
  }
  into.out.resize(written);
  into.documents = documents;
  into.paths.reset(mark);
  return false;
}

void element_from_tree(const Into &into, std::string_view text) {
  json element = json::parse(text, nullptr, false);
  if (element.is_discarded() || !element.is_object()) not_json();
  if (auto error = element.find("error"); error != element.end()) {
    std::string message = "Query failed";
    if (error->is_object()) {
      if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
    }
    throw ApiError(502, message);
  }
  auto doc = element.find("document");
  if (doc == element.end() || !doc->is_object()) return;
  std::string name = doc->value("name", std::string());
  json fields = doc->contains("fields") ? (*doc)["fields"] : json::object();
  json data = from_firestore_fields(fields, into.prefix.substr(0, into.prefix.size() - 1));
  if (into.documents) into.out += ',';
  into.out += "{\"documentId\":";
  into.out += json(name.substr(name.rfind('/') + 1)).dump(-1, ' ', false, json::error_handler_t::replace);
  into.out += ",\"data\":";
  into.paths.push_index(into.documents);
  into.paths.push("\"data\"");
  write_page_value(data, into.out, into.paths);
  into.paths.pop();
  into.paths.pop();
  into.out += '}';
  ++into.documents;
}

// One whole element: the converter, or the JSON tree for what it does not read.
void convert_element(const Into &into, std::string_view text) {
  std::size_t used = 0;
  if (!convert_fast(into, text, true, used)) element_from_tree(into, text);
}

// --- finding an element's end, 64 bytes at a time

// Bit k stands for byte k of a block: its quotes, backslashes, opening and closing brackets
// ('{' and '[' differ from each other only in 0x20, as do '}' and ']').
struct BlockMasks {
  std::uint64_t quote, backslash, open, close;
};

BlockMasks block_masks(const char *p) {
#if defined(__SSE2__)
  BlockMasks m{0, 0, 0, 0};
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                close = _mm_set1_epi8('}'), lower = _mm_set1_epi8(0x20);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    const __m128i folded = _mm_or_si128(v, lower);
    auto bits = [&](__m128i eq) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq))) << (16 * k); };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.open |= bits(_mm_cmpeq_epi8(folded, open));
    m.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return m;
#else
  BlockMasks m{0, 0, 0, 0};
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '{' || c == '[') m.open |= bit;
    if (c == '}' || c == ']') m.close |= bit;
  }
  return m;
#endif
}

// Bit k set where an odd number of bits at or below k are set in `x`.
std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

std::mutex kept_mutex;
std::string kept_buffer; // its capacity only; empty when taken

std::string take_answer_buffer() {
  std::lock_guard lock(kept_mutex);
  std::string buffer = std::move(kept_buffer);
  kept_buffer = std::string();
  buffer.clear();
  return buffer;
}

// --- converting in batches

// Whole elements of an answer, converted together on one thread.
struct Batch {
  std::string input;              // the elements, one after the other
  std::vector<std::size_t> ends;  // where each ends in `input`
  std::string output;             // their documents, comma-separated
  BigIntegerPaths paths;          // indices counted from the batch's first document
  std::size_t documents = 0;
  std::string scratch;
  std::exception_ptr error; // of the batch's first failing element; the rest is not converted
  const std::string *prefix = nullptr;
  QueryAnswerWriter::Batches *owner = nullptr;
  bool done = false; // guarded by the owner's mutex

  void run() {
    output.clear();
    paths.reset({0, 0});
    documents = 0;
    error = nullptr;
    const Into into{*prefix, output, paths, documents, scratch};
    try {
      std::size_t from = 0;
      for (std::size_t end : ends) {
        convert_element(into, std::string_view(input).substr(from, end - from));
        from = end;
      }
    } catch (...) {
      error = std::current_exception();
    }
  }
};

// Batches whose buffers have served an answer and serve the next: written for the first
// time, a batch's megabytes cost a page fault per 4 KiB, as much as converting them. As many
// as one answer uses with three converting threads (a window of 8 and the one being filled),
// as long as all their buffers together stay within kKeptBatchPoolBytes; a batch with an input
// or output beyond kKeptBatchBytes is never kept.
constexpr std::size_t kKeptBatches = 9;
constexpr std::size_t kKeptBatchBytes = std::size_t{4} << 20;
std::mutex kept_batches_mutex;
std::vector<std::unique_ptr<Batch>> kept_batches = [] {
  std::vector<std::unique_ptr<Batch>> batches;
  batches.reserve(kKeptBatches); // so that keeping one never allocates
  return batches;
}();
std::size_t kept_batches_bytes = 0; // of all their buffers

std::size_t buffer_bytes(const Batch &batch) {
  return batch.input.capacity() + batch.output.capacity() + batch.ends.capacity() * sizeof(std::size_t) +
         batch.scratch.capacity();
}

std::unique_ptr<Batch> take_batch(std::size_t reserve, void (*on_batch_step)()) {
  if (on_batch_step) on_batch_step();
  {
    std::lock_guard lock(kept_batches_mutex);
    if (!kept_batches.empty()) {
      std::unique_ptr<Batch> batch = std::move(kept_batches.back());
      kept_batches.pop_back();
      kept_batches_bytes -= buffer_bytes(*batch);
      return batch;
    }
  }
  auto batch = std::make_unique<Batch>();
  batch->input.reserve(reserve);
  return batch;
}

// Also from destructors: never throws. A batch not kept is freed after the lock is let go.
void keep_batch(std::unique_ptr<Batch> batch) noexcept {
  if (!batch || batch->input.capacity() > kKeptBatchBytes || batch->output.capacity() > kKeptBatchBytes) return;
  batch->input.clear();
  batch->ends.clear();
  batch->error = nullptr;
  batch->paths = BigIntegerPaths(); // its list may be long; it costs little to make again
  const std::size_t bytes = buffer_bytes(*batch);
  std::lock_guard lock(kept_batches_mutex);
  if (kept_batches.size() < kKeptBatches && bytes <= kKeptBatchPoolBytes - kept_batches_bytes) {
    kept_batches.push_back(std::move(batch));
    kept_batches_bytes += bytes;
  }
}

// The converting threads that all answers share. Never destroyed: a request may still be
// converting while the process ends.
class Pool {
public:
  // Null when the machine has no core to spare beside the receiving thread.
  static Pool *shared() {
    static Pool *const pool = threads() > 0 ? new Pool(threads()) : nullptr;
    return pool;
  }
  static unsigned threads() {
    static const unsigned count = [] {
      const unsigned cores = std::thread::hardware_concurrency();
      return cores > 1 ? std::min(3u, cores - 1) : 0u;
    }();
    return count;
  }

  void submit(Batch *batch) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(batch);
    }
    wake_.notify_one();
  }
  // Takes `batch` back if no thread has started it.
  bool take_back(Batch *batch) {
    std::lock_guard lock(mutex_);
    auto at = std::find(queue_.begin(), queue_.end(), batch);
    if (at == queue_.end()) return false;
    queue_.erase(at);
    return true;
  }
  // Takes back the last batch of `owner` that no thread has started, if any.
  Batch *take_back_newest(const QueryAnswerWriter::Batches *owner) {
    std::lock_guard lock(mutex_);
    for (auto at = queue_.rbegin(); at != queue_.rend(); ++at) {
      if ((*at)->owner != owner) continue;
      Batch *batch = *at;
      queue_.erase(std::next(at).base());
      return batch;
    }
    return nullptr;
  }

private:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch *> queue_;
};

} // namespace

// The batches of one answer: the one being filled, those sent to the threads in the answer's
// order (at most `window_size`: twice the threads, and two), which bounds the memory an
// answer holds, and spare ones.
struct QueryAnswerWriter::Batches {
  explicit Batches(Pool &pool, const QueryBatching &batching)
      : pool(pool), window_size(2 * Pool::threads() + 2),
        reserve(std::min(batching.batch_bytes + batching.batch_bytes / 4, kKeptBatchBytes)),
        on_batch_step(batching.on_batch_step) {
    filling = take_batch(reserve, on_batch_step);
  }
  // Batches no thread has started are taken back; the others are waited for, since they
  // read and write this answer's memory.
  ~Batches() {
    for (auto &batch : window) {
      if (!pool.take_back(batch.get())) wait(*batch);
    }
    for (auto &batch : window) keep_batch(std::move(batch));
    for (auto &batch : spare) keep_batch(std::move(batch));
    keep_batch(std::move(filling));
  }

  void finished(Batch &batch) {
    // Under the lock: once the owner sees `done` it may free the batch and this object.
    std::lock_guard lock(mutex);
    batch.done = true;
    finished_cv.notify_all();
  }
  bool is_done(Batch &batch) {
    std::lock_guard lock(mutex);
    return batch.done;
  }
  void wait(Batch &batch) {
    std::unique_lock lock(mutex);
    finished_cv.wait(lock, [&] { return batch.done; });
  }
  // Converts on the calling thread the last of this answer's batches that no thread has
  // started: the receiving thread converts too rather than wait.
  bool help() {
    Batch *batch = pool.take_back_newest(this);
    if (!batch) return false;
    batch->run();
    finished(*batch);
    return true;
  }

  // A batch in the window is waited for until it is done, so it goes there only once the
  // next one to fill is at hand, and one that cannot be handed to the threads (no memory) is
  // marked done with that failure, which the caller also throws.
  void send(const std::string &prefix) {
    std::unique_ptr<Batch> next;
    if (spare.empty()) {
      next = take_batch(reserve, on_batch_step);
    } else {
      next = std::move(spare.back());
      spare.pop_back();
    }
    filling->prefix = &prefix;
    filling->owner = this;
    filling->done = false;
    Batch *batch = filling.get();
    window.push_back(std::move(filling));
    filling = std::move(next);
    try {
      if (on_batch_step) on_batch_step();
      pool.submit(batch);
    } catch (...) {
      batch->error = std::current_exception();
      finished(*batch);
      throw;
    }
  }

  // Adds the first batch sent to the answer, once converted (converting others meanwhile);
  // throws its error, if it failed.
  void join_front(QueryAnswerWriter &writer) {
    Batch &batch = *window.front();
    while (!is_done(batch)) {
      if (!help()) wait(batch);
    }
    if (batch.error) std::rethrow_exception(batch.error);
    if (batch.documents) {
      if (writer.documents_) writer.out_ += ',';
      writer.out_ += batch.output;
      writer.paths_.append_part(batch.paths, writer.documents_);
      writer.documents_ += batch.documents;
    }
    std::unique_ptr<Batch> joined = std::move(window.front());
    window.pop_front();
    joined->input.clear();
    joined->ends.clear();
    spare.push_back(std::move(joined));
  }

  Pool &pool;
  const std::size_t window_size;
  const std::size_t reserve;
  void (*const on_batch_step)();
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::deque<std::unique_ptr<Batch>> window;
  std::unique_ptr<Batch> filling;
  std::vector<std::unique_ptr<Batch>> spare;
};

namespace {

void Pool::work() {
  pthread_setname_np(pthread_self(), "query-convert");
  while (true) {
    Batch *batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty(); });
      batch = queue_.front();
      queue_.pop_front();
    }
    batch->run();
    batch->owner->finished(*batch);
  }
}

} // namespace

void keep_answer_buffer(std::string &&text) {
  // Small buffers cost little to make again; very large ones are not worth holding.
  if (text.capacity() < (std::size_t{256} << 10) || text.capacity() > kKeptAnswerBytes) return;
  std::string buffer = std::move(text); // the smaller of the two is freed here, unlocked
  std::lock_guard lock(kept_mutex);
  if (kept_buffer.capacity() < buffer.capacity()) std::swap(kept_buffer, buffer);
}

std::size_t kept_query_bytes() {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(kept_mutex);
    bytes += kept_buffer.capacity();
  }
  std::lock_guard lock(kept_batches_mutex);
  return bytes + kept_batches_bytes;
}

QueryAnswerWriter::QueryAnswerWriter(std::string documents_name, QueryBatching batching)
    : prefix_(std::move(documents_name) + "/"), batching_(batching), out_(take_answer_buffer()) {
  out_ += "{\"documents\":[";
  paths_.push("\"documents\"");
}

QueryAnswerWriter::~QueryAnswerWriter() = default;

void QueryAnswerWriter::feed(std::string_view piece) {
  if (batches_) {
    scan_batched(piece);
    return;
  }
  std::size_t at = received_; // where the input below starts in the answer
  received_ += piece.size();
  if (state_ == State::InElement && !pending_.empty()) {
    // The element under way is finished first: only its rest is added to what is held, and
    // the piece after its end is read where it lies like any other.
    std::size_t end = 0;
    const bool ended = find_element_end(piece, end);
    pending_.append(piece.substr(0, end));
    if (!ended) {
      scan_ = pending_.size();
      return;
    }
    element(std::string_view(pending_).substr(element_start_));
    state_ = State::Between;
    pending_.clear();
    scan_ = 0;
    element_start_ = 0;
    piece.remove_prefix(end);
    at += end;
  }
  // Between elements nothing is held, so the piece is read where it lies and only the
  // element it ends inside of is copied.
  const bool in_place = pending_.empty();
  if (!in_place) pending_.append(piece);
  const std::string_view input = in_place ? piece : std::string_view(pending_);
  // Past the first part of a large answer, the elements go to the converting threads.
  std::size_t batch_from = std::string_view::npos;
  if (in_place && Pool::threads() > 0) batch_from = at >= batching_.inline_bytes ? 0 : batching_.inline_bytes - at;
  const std::string_view rest = scan(input, batch_from);
  if (!rest.empty()) {
    pending_.clear();
    scan_ = 0;
    element_start_ = 0;
    batches_ = std::make_unique<Batches>(*Pool::shared(), batching_);
    scan_batched(rest);
    return;
  }
  // Keep only what is still needed: the element under way, or nothing between elements.
  const std::size_t keep_from = state_ == State::InElement || state_ == State::Single ? element_start_ : scan_;
  if (in_place) {
    pending_.assign(input.substr(keep_from));
  } else if (keep_from > 0) {
    pending_.erase(0, keep_from);
  }
  scan_ -= keep_from;
  element_start_ -= keep_from;
}

// Converts each result element as soon as it is complete. An element that starts with at
// least as many bytes at hand as the one before it took is converted straight away, which
// finds its end too; otherwise, or when that fails, its end is looked for by its braces
// outside texts, and it is converted once complete. That search sees every byte of the
// element once more, so it runs only on the element a piece ends inside of. An element that
// starts at or after `batch_from` stops the scan: the rest of the input is returned, to be
// read in batches.
std::string_view QueryAnswerWriter::scan(std::string_view input, std::size_t batch_from) {
  const char *p = input.data();
  const std::size_t n = input.size();
  std::size_t i = scan_;
  while (i < n) {
    if (state_ == State::Single) {
      i = n; // a single object is read whole at the end
      break;
    }
    if (state_ == State::InElement) {
      const bool ended = find_element_end(input, i);
      if (ended) {
        element(input.substr(element_start_, i - element_start_));
        state_ = State::Between;
      }
      continue;
    }
    const char c = p[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++i;
    } else if (state_ == State::Done) {
      not_json(); // after the list only white space may follow
    } else if (state_ == State::Start) {
      if (c == '[') {
        state_ = State::Between;
        ++i;
      } else if (c == '{') {
        // Not a list: one element standing alone (Google's error answers look like this).
        state_ = State::Single;
        element_start_ = i;
      } else {
        not_json();
      }
    } else if (c == ',') {
      ++i;
    } else if (c == '{') {
      if (i >= batch_from) {
        scan_ = i;
        return input.substr(i);
      }
      std::size_t used = 0;
      if (n - i >= last_element_ && convert(input.substr(i), false, used)) {
        last_element_ = used;
        i += used;
        continue;
      }
      state_ = State::InElement;
      element_start_ = i++;
      depth_ = 1;
      in_string_ = false;
      escaped_ = false;
    } else if (c == ']') {
      state_ = State::Done;
      ++i;
    } else {
      not_json();
    }
  }
  scan_ = i;
  return {};
}

// As scan, for an answer read in batches: the receiving thread only finds where elements
// end and copies them into the batch being filled.
void QueryAnswerWriter::scan_batched(std::string_view input) {
  Batches &batches = *batches_;
  const char *p = input.data();
  const std::size_t n = input.size();
  std::size_t i = 0;
  while (i < n) {
    if (state_ == State::InElement) {
      const std::size_t from = i;
      const bool ended = find_element_end(input, i);
      Batch &batch = *batches.filling;
      batch.input.append(p + from, i - from);
      if (!ended) continue;
      state_ = State::Between;
      batch.ends.push_back(batch.input.size());
      if (batch.input.size() < batching_.batch_bytes) continue;
      batches.send(prefix_);
      // Join what is converted already; wait (converting too) when the window is full.
      while (!batches.window.empty() && (batches.window.size() >= batches.window_size || batches.is_done(*batches.window.front()))) {
        batches.join_front(*this);
      }
      continue;
    }
    const char c = p[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || (c == ',' && state_ == State::Between)) {
      ++i;
    } else if (c == '{' && state_ == State::Between) {
      state_ = State::InElement;
      batches.filling->input += '{';
      ++i;
      depth_ = 1;
      in_string_ = false;
      escaped_ = false;
    } else if (c == ']' && state_ == State::Between) {
      state_ = State::Done;
      ++i;
    } else {
      // The elements before this point come first: the first of them that fails decides.
      join_batches();
      not_json();
    }
  }
}

void QueryAnswerWriter::join_batches() {
  if (!batches_) return;
  Batches &batches = *batches_;
  if (!batches.filling->ends.empty()) batches.send(prefix_);
  while (batches.help()) {
  }
  while (!batches.window.empty()) {
    batches.join_front(*this);
  }
}

bool QueryAnswerWriter::find_element_end(std::string_view input, std::size_t &i) {
  const char *p = input.data();
  const std::size_t n = input.size();
  int depth = depth_;
  bool in_string = in_string_;
  bool escaped = escaped_;
  char tail[64];
  while (i < n) {
    const std::size_t length = std::min<std::size_t>(64, n - i);
    const char *block = p + i;
    if (length < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, block, length);
      block = tail;
    }
    const BlockMasks m = block_masks(block);
    // A quote after an unpaired backslash does not end a text. Backslashes are rare, so
    // their runs are followed a byte at a time; outside texts they are not valid JSON, and
    // whatever this makes of them, the element fails all the same.
    std::uint64_t escapes = 0;
    if (m.backslash == 0) {
      escapes = escaped ? 1 : 0;
      escaped = false;
    } else {
      for (std::size_t k = 0; k < length; ++k) {
        if (escaped) {
          escapes |= std::uint64_t{1} << k;
          escaped = false;
        } else if (m.backslash >> k & 1) {
          escaped = true;
        }
      }
    }
    // Set from a text's opening quote up to its closing one.
    const std::uint64_t inside = prefix_xor(m.quote & ~escapes) ^ (in_string ? ~std::uint64_t{0} : 0);
    for (std::uint64_t brackets = (m.open | m.close) & ~inside; brackets != 0; brackets &= brackets - 1) {
      const int k = std::countr_zero(brackets);
      if (m.open >> k & 1) {
        ++depth;
      } else if (--depth == 0) {
        i += static_cast<std::size_t>(k) + 1;
        depth_ = 0;
        in_string_ = false;
        escaped_ = false;
        return true;
      }
    }
    in_string = inside >> (length - 1) & 1;
    i += length;
  }
  depth_ = depth;
  in_string_ = in_string;
  escaped_ = escaped;
  return false;
}

bool QueryAnswerWriter::convert(std::string_view text, bool whole, std::size_t &used) {
  return convert_fast({prefix_, out_, paths_, documents_, scratch_}, text, whole, used);
}

void QueryAnswerWriter::element(std::string_view text) {
  last_element_ = text.size();
  convert_element({prefix_, out_, paths_, documents_, scratch_}, text);
}

std::string QueryAnswerWriter::finish() {
  join_batches();
  batches_.reset();
  if (state_ == State::Single) {
    element(std::string_view(pending_).substr(element_start_));
  } else if (state_ != State::Done) {
    not_json();
  }
  pending_.clear();
  pending_.shrink_to_fit();
  out_ += ']';
  paths_.append_member(out_);
  out_ += '}';
  return std::move(out_);
}

std::string query_answer_text(std::string_view answer, const std::string &documents_name) {
  QueryAnswerWriter writer(documents_name);
  writer.feed(answer);
  return writer.finish();
}

} // namespace sidecar
