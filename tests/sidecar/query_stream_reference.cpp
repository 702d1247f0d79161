#include "tests/sidecar/query_stream_reference.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sidecar/api_error.hpp"
#include "sidecar/firestore_values.hpp"

namespace sidecar::reference {
namespace {

using json = nlohmann::json;

// Thrown inside the converter only, for anything it does not expect; the element is then
// read again through the JSON tree, which reports such elements properly.
struct Unexpected {};

// The bytes that matter when looking for an element's end outside texts.
constexpr auto kStructural = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'"', '{', '[', '}', ']'}) table[c] = true;
  return table;
}();

[[noreturn]] void not_json() { throw ApiError(502, "Google answered with a body that is not JSON"); }

// One pass over one result element that copies JSON tokens (already valid JSON text) into
// the page's answer wherever the page form keeps them unchanged: field names, texts,
// numbers. Only timestamps, references and integers beyond 2^53 are rewritten.
class Converter {
public:
  Converter(std::string_view in, const std::string &prefix, std::string &out, BigIntegerPaths &paths,
            std::size_t &documents)
      : in_(in), prefix_(prefix), out_(out), paths_(paths), documents_(documents) {}

  void element() {
    members([&](std::string_view key) {
      if (key == "\"document\"") {
        document();
      } else if (key == "\"error\"") {
        throw Unexpected{};
      } else {
        skip_value(0);
      }
    });
    ws();
    if (pos_ != in_.size()) throw Unexpected{};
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
    std::string id;
    bool have_name = false, have_fields = false, head_written = false;
    auto write_head = [&] {
      out_ += "{\"documentId\":" + json(id).dump(-1, ' ', false, json::error_handler_t::replace) + ",\"data\":";
      head_written = true;
    };
    paths_.push_index(documents_);
    paths_.push("\"data\"");
    members([&](std::string_view key) {
      if (key == "\"name\"" && !have_name) {
        have_name = true;
        std::string name = decoded(string_token());
        id = name.substr(name.rfind('/') + 1);
      } else if (key == "\"fields\"" && !have_fields) {
        have_fields = true;
        if (have_name) write_head();
        fields(0);
      } else {
        skip_value(0);
      }
    });
    paths_.pop();
    paths_.pop();
    if (!have_fields) out_ += "{}";
    if (!head_written) {
      std::string front = "{\"documentId\":" + json(id).dump(-1, ' ', false, json::error_handler_t::replace) + ",\"data\":";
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
        paths_.push(name);
        value(depth + 1);
        paths_.pop();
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
    if (kind == "\"stringValue\"" || kind == "\"bytesValue\"") {
      out_ += string_token();
    } else if (kind == "\"integerValue\"") {
      ws();
      std::string_view digits = peek_is('"') ? string_token().substr(1) : number_token();
      if (!digits.empty() && digits.back() == '"') digits.remove_suffix(1);
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec != std::errc() || end != digits.data() + digits.size()) throw Unexpected{};
      if (fits_page_number(n)) {
        out_ += std::to_string(n);
      } else {
        out_ += '"';
        out_ += std::to_string(n);
        out_ += '"';
        paths_.record();
      }
    } else if (kind == "\"doubleValue\"") {
      ws();
      if (peek_is('"')) {
        string_token(); // "NaN", "Infinity", "-Infinity": no JSON form
        out_ += "null";
      } else {
        double_text(number_token());
      }
    } else if (kind == "\"booleanValue\"") {
      if (literal("true")) {
        out_ += "true";
      } else if (literal("false")) {
        out_ += "false";
      } else {
        throw Unexpected{};
      }
    } else if (kind == "\"nullValue\"") {
      if (!literal("null")) throw Unexpected{};
      out_ += "null";
    } else if (kind == "\"timestampValue\"") {
      std::int64_t seconds = 0;
      std::int32_t nanos = 0;
      parse_timestamp(decoded(string_token()), seconds, nanos);
      out_ += "{\"_seconds\":" + std::to_string(seconds) + ",\"_nanoseconds\":" + std::to_string(nanos) + "}";
    } else if (kind == "\"referenceValue\"") {
      std::string path = decoded(string_token());
      if (path.rfind(prefix_, 0) == 0) path.erase(0, prefix_.size());
      out_ += "{\"_path\":" + json(path).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    } else if (kind == "\"geoPointValue\"") {
      geopoint();
    } else if (kind == "\"arrayValue\"") {
      array_value(depth);
    } else if (kind == "\"mapValue\"") {
      map_value(depth);
    } else {
      throw Unexpected{};
    }
    expect('}'); // exactly one kind per value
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
          paths_.push_index(index++);
          value(depth + 1);
          paths_.pop();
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

  // Doubles are written as the tree-based path writes them, so "1" from Google reads as 1.0.
  void double_text(std::string_view text) {
    if (text.empty()) {
      out_ += "0.0";
      return;
    }
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size()) throw Unexpected{};
    out_ += json(d).dump();
  }

  void skip_value(int depth) {
    if (depth > 64) throw Unexpected{};
    ws();
    if (pos_ >= in_.size()) throw Unexpected{};
    char c = in_[pos_];
    if (c == '"') {
      string_token();
    } else if (c == '{') {
      ++pos_;
      if (take_if('}')) return;
      do {
        string_token();
        expect(':');
        skip_value(depth + 1);
      } while (take_if(','));
      expect('}');
    } else if (c == '[') {
      ++pos_;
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
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\n' || in_[pos_] == '\r' || in_[pos_] == '\t')) ++pos_;
  }
  bool peek_is(char c) {
    ws();
    return pos_ < in_.size() && in_[pos_] == c;
  }
  bool take_if(char c) {
    if (!peek_is(c)) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!take_if(c)) throw Unexpected{};
  }
  bool literal(std::string_view word) {
    ws();
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // The whole string token with its quotes, checked to be valid JSON text.
  std::string_view string_token() {
    ws();
    if (pos_ >= in_.size() || in_[pos_] != '"') throw Unexpected{};
    size_t start = pos_++;
    while (true) {
      if (pos_ >= in_.size()) throw Unexpected{};
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') break;
      if (c < 0x20) throw Unexpected{};
      if (c == '\\') {
        if (pos_ + 1 >= in_.size()) throw Unexpected{};
        char e = in_[pos_ + 1];
        if (e == 'u') {
          if (pos_ + 5 >= in_.size()) throw Unexpected{};
          for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(in_[i]))) throw Unexpected{};
          }
          pos_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) throw Unexpected{};
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    ++pos_;
    return in_.substr(start, pos_ - start);
  }

  std::string_view number_token() {
    ws();
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
      if (pos_ == from) throw Unexpected{};
    };
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    digits();
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      digits();
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      digits();
    }
    return in_.substr(start, pos_ - start);
  }

  static std::string decoded(std::string_view token) {
    std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    return json::parse(token).get<std::string>();
  }

  std::string_view in_;
  const std::string &prefix_;
  std::size_t pos_ = 0;
  std::string &out_;
  BigIntegerPaths &paths_;
  std::size_t &documents_;
};

} // namespace

QueryAnswerWriter::QueryAnswerWriter(std::string documents_name) : prefix_(std::move(documents_name) + "/") {
  out_ = "{\"documents\":[";
  paths_.push("\"documents\"");
}

void QueryAnswerWriter::feed(std::string_view piece) {
  pending_.append(piece);
  scan();
  // Keep only what is still needed: the element under way, or nothing between elements.
  const std::size_t keep_from = state_ == State::InElement || state_ == State::Single ? element_start_ : scan_;
  if (keep_from > 0) {
    pending_.erase(0, keep_from);
    scan_ -= keep_from;
    element_start_ -= keep_from;
  }
}

// Finds where result elements end, by their braces outside texts, and converts each as soon
// as it is complete. The converter checks the element itself; this only has to be fast, as
// it sees every byte once more.
void QueryAnswerWriter::scan() {
  const char *p = pending_.data();
  const std::size_t n = pending_.size();
  std::size_t i = scan_;
  while (i < n) {
    if (state_ == State::Single) {
      i = n; // a single object is read whole at the end
      break;
    }
    if (state_ == State::InElement) {
      int depth = depth_;
      bool in_string = in_string_;
      while (i < n) {
        if (in_string) {
          // A quote ends the text unless an odd run of backslashes stands before it. The run
          // lies inside the element, which stays in pending_ until it is complete.
          const void *quote = std::memchr(p + i, '"', n - i);
          if (!quote) {
            i = n;
            break;
          }
          std::size_t at = static_cast<const char *>(quote) - p;
          std::size_t slashes = 0;
          while (p[at - 1 - slashes] == '\\') ++slashes;
          i = at + 1;
          if (slashes % 2 == 0) in_string = false;
          continue;
        }
        const char c = p[i++];
        if (!kStructural[static_cast<unsigned char>(c)]) continue;
        if (c == '"') {
          in_string = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          break;
        }
      }
      depth_ = depth;
      in_string_ = in_string;
      if (depth == 0) {
        element(std::string_view(p + element_start_, i - element_start_));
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
      state_ = State::InElement;
      element_start_ = i++;
      depth_ = 1;
      in_string_ = false;
    } else if (c == ']') {
      state_ = State::Done;
      ++i;
    } else {
      not_json();
    }
  }
  scan_ = i;
}

void QueryAnswerWriter::element(std::string_view text) {
  const std::size_t written = out_.size();
  const std::size_t documents = documents_;
  const BigIntegerPaths::Mark mark = paths_.mark();
  try {
    Converter(text, prefix_, out_, paths_, documents_).element();
    return;
  } catch (const Unexpected &) {
  } catch (const ApiError &) {
    // An unreadable timestamp: the tree path reports it in its own words.
  } catch (const json::exception &) {
  }
  out_.resize(written);
  documents_ = documents;
  paths_.reset(mark);
  element_from_tree(text);
}

void QueryAnswerWriter::element_from_tree(std::string_view text) {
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
  json data = from_firestore_fields(fields, prefix_.substr(0, prefix_.size() - 1));
  if (documents_) out_ += ',';
  out_ += "{\"documentId\":";
  out_ += json(name.substr(name.rfind('/') + 1)).dump(-1, ' ', false, json::error_handler_t::replace);
  out_ += ",\"data\":";
  paths_.push_index(documents_);
  paths_.push("\"data\"");
  write_page_value(data, out_, paths_);
  paths_.pop();
  paths_.pop();
  out_ += '}';
  ++documents_;
}

std::string QueryAnswerWriter::finish() {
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

} // namespace sidecar::reference
