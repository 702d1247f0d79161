#include "sidecar/query_stream.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sidecar/firestore_values.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

// Thrown inside the converter only, for anything it does not expect; the caller falls back.
struct Unexpected {};

// A single pass over Google's answer that copies JSON tokens (already valid JSON text) into
// the page's answer wherever the page form keeps them unchanged: field names, texts,
// numbers. Only timestamps and references are decoded and rewritten.
class Converter {
public:
  Converter(std::string_view in, const std::string &documents_name) : in_(in), prefix_(documents_name + "/") {}

  std::string run() {
    out_.reserve(in_.size() / 3);
    out_ = "{\"documents\":[";
    expect('[');
    bool first = true;
    if (!peek_is(']')) {
      do {
        element(first);
      } while (take_if(','));
    }
    expect(']');
    ws();
    if (pos_ != in_.size()) throw Unexpected{};
    out_ += "]}";
    return std::move(out_);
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

  void element(bool &first) {
    members([&](std::string_view key) {
      if (key == "\"document\"") {
        if (!first) out_ += ',';
        first = false;
        document();
      } else if (key == "\"error\"") {
        throw Unexpected{};
      } else {
        skip_value(0);
      }
    });
  }

  void document() {
    std::string id;
    std::string data = "{}";
    members([&](std::string_view key) {
      if (key == "\"name\"") {
        std::string name = decoded(string_token());
        id = name.substr(name.rfind('/') + 1);
      } else if (key == "\"fields\"") {
        std::swap(out_, data);
        out_.clear();
        fields(0);
        std::swap(out_, data);
      } else {
        skip_value(0);
      }
    });
    out_ += "{\"documentId\":";
    out_ += json(id).dump(-1, ' ', false, json::error_handler_t::replace);
    out_ += ",\"data\":";
    out_ += data;
    out_ += '}';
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
        out_ += string_token();
        expect(':');
        out_ += ':';
        value(depth + 1);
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
      out_ += std::to_string(n);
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
        bool first = true;
        do {
          if (!first) out_ += ',';
          first = false;
          value(depth + 1);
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
  std::string prefix_;
  size_t pos_ = 0;
  std::string out_;
};

} // namespace

std::optional<std::string> stream_query_answer(const std::string &answer, const std::string &documents_name) {
  try {
    return Converter(answer, documents_name).run();
  } catch (const Unexpected &) {
    return std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

} // namespace sidecar
