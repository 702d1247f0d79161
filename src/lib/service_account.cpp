/*
 * Converts service-account records between three forms: a parsed nlohmann::json value, the
 * accounts file's text and ServiceAccount. service_account_from_value checks a generic value.
 * accounts_from_text runs TextReader, a scanner that walks the file in text order, stops at the
 * first error it meets, reports it with a line and column, and catches duplicate fields inside a
 * record. accounts_to_text writes the map back as indented JSON. All of them reach the four fields
 * through kFields and field_slot, so they share one field order, and found values are worded the
 * same way by describe_json_value and TextReader::found_here.
 */
#include "src/lib/service_account.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/core/json_text.hpp"
#include "src/lib/utf8.hpp"

namespace quorvanta {

namespace {

// Field order: the order of the record, of the missing-field check and of the file.
constexpr std::array<std::string_view, 4> kFields = {"project_id", "private_key_id", "private_key",
                                                     "client_email"};

// Maps an index into kFields to the matching member, and is templated so it serves both const and
// mutable accounts. Any index above 2 lands on client_email, so callers keep the index below
// kFields.size().
template <class Account>
auto* field_slot(Account& a, size_t index) {
  switch (index) {
    case 0: return &a.project_id;
    case 1: return &a.private_key_id;
    case 2: return &a.private_key;
    default: return &a.client_email;
  }
}

// A linear search over the four names; any other key gives nullopt, and the readers skip such
// keys.
std::optional<size_t> field_index(std::string_view name) {
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i] == name) return i;
  }
  return std::nullopt;
}

// The reader's error texts word a found value the way the page has always seen them
// ("integer `123`", "string \"x\"", "map"), so that messages stay stable.
std::string debug_quoted(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out += hex[u >> 4];
          out += hex[u & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Words a finite double in fixed notation with no exponent, adding ".0" to whole values: 3.0 gives
// `3.0` and 1e20 gives `100000000000000000000.0`. to_chars without a precision writes the shortest
// text that reads back exactly, and the longest such fixed text fits in 512 bytes.
std::string describe_float(double d) {
  if (!std::isfinite(d)) return "floating point `" + std::string(std::isnan(d) ? "NaN" : d > 0 ? "inf" : "-inf") + "`";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return "floating point `" + text + "`";
}

// A JSON number's value, read the same under every locale (GTK sets the process's, and
// strtod would stop at the "." under a decimal-comma one). Beyond the range of a double it
// is an infinity or a zero, as strtod rounds it. `text` is a well-formed JSON number.
double read_double(std::string_view text) {
  double value = 0;
  // from_chars reads the whole number. Only when the value lies beyond a double's range does it
  // report result_out_of_range, and it then leaves `value` unset, so the sign and size are worked
  // out by hand below.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc::result_out_of_range) {
    return value;
  }
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool minus = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    // An exponent too long for the type is far beyond any double either way.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc()) {
      exponent = 1LL << 40;
    }
    if (minus) exponent = -exponent;
  }
  // Out of range with a decimal magnitude of at least 1 is an overflow, else an underflow.
  const size_t first = mantissa.find_first_not_of("0.");
  // `scale` is the number of decimal places of the mantissa's leading nonzero digit, counted from
  // the point, so the value lies in [10^(scale-1), 10^scale). "123.4" gives 3. For "0.005", first
  // is 4 and whole is 1, so scale is -2. A mantissa of only zeros gives 0.
  const size_t whole = std::min(mantissa.find('.'), mantissa.size());
  const long long scale = first == std::string_view::npos ? 0
                          : first < whole                 ? static_cast<long long>(whole - first)
                                                          : -static_cast<long long>(first - whole - 1);
  // "1e400": scale 1 + exponent 400 = 401 > 0, so the result is HUGE_VAL. "0.0001e-400": scale -3
  // + exponent -400 = -403, so the result is 0.0.
  const double magnitude = scale + exponent > 0 ? HUGE_VAL : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

// Uses the same wording as TextReader::found_here, so a value checked after nlohmann has parsed it
// and one met in the accounts file read alike: -5 gives integer `-5`, 2.5 gives floating point
// `2.5`, an array gives sequence. The default branch covers nlohmann's binary and discarded types.
std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
    case nlohmann::json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown";
  }
}

namespace {

// Gives, for example, "invalid type: integer `123`, expected a string".
std::string invalid_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// The expected text when a record is neither an object nor an array.
constexpr std::string_view kExpectStruct = "struct ServiceAccount";
// A record's members stand inside the file's object and the record's own.
constexpr size_t kRecordDepth = 2;
constexpr std::string_view kExpectString = "a string";

// The readers check kFields in order, so this names the first unseen field: a record with only
// project_id gives missing field `private_key_id`.
std::string missing_field(size_t index) { return "missing field `" + std::string(kFields[index]) + "`"; }

// ---------------------------------------------------------------------------------------
// The accounts file's reader. nlohmann-json neither reports duplicate members nor keeps the
// text order in which member errors must be found, so the file has a reader of its own.
// ParseError never leaves this file.

struct ParseError {
  // The full message, with its position already appended.
  std::string message;
};

// Reads the accounts file: one object mapping project ids to records, where each record is either
// an object holding the four fields or an array of exactly four strings. Members are read in text
// order, so the first problem in the text is the one reported. Errors are thrown as ParseError
// carrying " at line L column C". s_ is a view, so the text must outlive the reader.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Empty or whitespace-only text fails with "EOF while parsing a value". A repeated project id is
  // not an error: insert_or_assign keeps the later record.
  AccountsMap read_accounts() {
    AccountsMap accounts;
    skip_ws();
    if (peek() < 0) fail("EOF while parsing a value");
    if (peek() != '{') fail(invalid_type(found_here(), "a map"));
    ++pos_;
    skip_ws();
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (peek() < 0) fail("EOF while parsing an object");
        if (peek() != '"') fail_peek("key must be a string");
        std::string key = read_string();
        expect_colon();
        ServiceAccount account = read_account();
        accounts.insert_or_assign(std::move(key), std::move(account));
        if (end_of_members('}', "EOF while parsing an object", "expected `,` or `}`")) break;
      }
    }
    skip_ws();
    if (peek() >= 0) fail_peek("trailing characters");
    return accounts;
  }

 private:
  // Returns bytes as 0 to 255 and -1 at the end, so a byte at or above 0x80 is never mistaken for
  // the end.
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }

  std::string position(size_t consumed) const {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < consumed && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
  }

  // Errors about what was already read point at its last byte; syntax errors point at the
  // byte that could not be taken.
  [[noreturn]] void fail(const std::string& message) const { throw ParseError{message + position(pos_)}; }
  // At the end of the text, pos_ + 1 is clamped so the column never points past the last byte.
  [[noreturn]] void fail_peek(const std::string& message) const {
    throw ParseError{message + position(std::min(pos_ + 1, s_.size()))};
  }

  void expect_colon() {
    skip_ws();
    if (peek() < 0) fail("EOF while parsing an object");
    if (peek() != ':') fail_peek("expected `:`");
    ++pos_;
  }

  // After a member or element: true at the closing bracket (consumed), false after a comma.
  bool end_of_members(char close, const char* eof_message, const char* expected) {
    // A comma followed directly by the closing bracket is refused as a trailing comma; what
    // follows a comma is otherwise checked by the caller's next read.
    skip_ws();
    if (peek() < 0) fail(eof_message);
    if (peek() == close) {
      ++pos_;
      return true;
    }
    if (peek() != ',') fail_peek(expected);
    ++pos_;
    skip_ws();
    if (peek() == close) fail_peek("trailing comma");
    return false;
  }

  void read_hex4(uint32_t* out) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (peek() < 0) fail("EOF while parsing a string");
      const int c = peek();
      ++pos_;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("invalid escape");
    }
    *out = v;
  }

  // Encodes one code point as 1 to 4 UTF-8 bytes. read_string passes at most 0x10FFFF and never a
  // surrogate. 0xE9 gives C3 A9, and 0x1F600 gives F0 9F 98 80.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // At a quotation mark; reads the whole string.
  std::string read_string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (peek() < 0) fail("EOF while parsing a string");
      const int c = peek();
      ++pos_;
      if (c == '"') return out;
      // Raw bytes below 0x20 may not stand inside a JSON string; a tab must be written as \t.
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      // All other bytes are copied as they are, including bytes that are not valid UTF-8.
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (peek() < 0) fail("EOF while parsing a string");
      const int e = peek();
      ++pos_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          read_hex4(&cp);
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (peek() != '\\') fail("unexpected end of hex escape");
            ++pos_;
            if (peek() != 'u') fail("unexpected end of hex escape");
            ++pos_;
            uint32_t low = 0;
            read_hex4(&low);
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
    }
  }

  // Matches the rest of a literal after its first letter, such as "ull" after 'n'; a mismatch
  // points at the byte that differs.
  void read_ident(std::string_view rest) {
    for (const char c : rest) {
      if (peek() < 0) fail("EOF while parsing a value");
      if (peek() != static_cast<unsigned char>(c)) fail_peek("expected ident");
      ++pos_;
    }
  }

  // Reads a number and words it as a found value.
  std::string read_number() {
    // Scans the JSON number grammar: an optional minus, then 0 or a digit run led by a nonzero
    // digit, then an optional fraction and exponent that each need at least one digit. In "01" the
    // scan stops after "0" and leaves "1" for the caller to refuse.
    const size_t start = pos_;
    bool is_float = false;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      fail_peek("invalid number");
    }
    if (peek() == '.') {
      is_float = true;
      ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) fail_peek("invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) fail_peek("invalid number");
      while (peek() >= '0' && peek() <= '9') ++pos_;
    }
    const std::string text(s_.substr(start, pos_ - start));
    // Integers that fit int64 (negative) or uint64 are worded exactly. A larger integer such as
    // 18446744073709551616 falls through to the float wording, as does every number with a
    // fraction or an exponent.
    if (!is_float) {
      if (text[0] == '-') {
        int64_t v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
          return "integer `" + std::to_string(v) + "`";
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
          return "integer `" + std::to_string(v) + "`";
        }
      }
    }
    return describe_float(read_double(text));
  }

  // Words the value that starts here; scalars are consumed, containers are not.
  std::string found_here() {
    // Containers are left unconsumed: read_accounts, read_text_field and read_account fail at once
    // with the text, and skip_value handles arrays and objects before it calls this.
    const int c = peek();
    switch (c) {
      case 'n': ++pos_; read_ident("ull"); return "null";
      case 't': ++pos_; read_ident("rue"); return "boolean `true`";
      case 'f': ++pos_; read_ident("alse"); return "boolean `false`";
      case '"': return "string " + debug_quoted(read_string());
      case '[': return "sequence";
      case '{': return "map";
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number();
        fail_peek("expected value");
    }
  }

  // Skips one well-formed value of any kind; `depth` is the number of arrays and objects
  // open around it. The bound is the one of every JSON the native side reads.
  void skip_value(size_t depth) {
    // Members with unknown names are still checked for syntax and depth, so a broken unknown
    // member is reported where it stands.
    skip_ws();
    if (peek() < 0) fail("EOF while parsing a value");
    const int c = peek();
    if (c != '[' && c != '{') {
      found_here();
      return;
    }
    // `depth` counts containers already open, so with kRecordDepth an unknown member's value may
    // open kMaxJsonDepth - 2 levels before this fails.
    if (depth >= shell::kMaxJsonDepth) fail("recursion limit exceeded");
    ++pos_;
    skip_ws();
    const char close = c == '[' ? ']' : '}';
    if (peek() == close) {
      ++pos_;
      return;
    }
    for (;;) {
      if (close == '}') {
        skip_ws();
        if (peek() < 0) fail("EOF while parsing an object");
        if (peek() != '"') fail_peek("key must be a string");
        read_string();
        expect_colon();
      }
      skip_value(depth + 1);
      if (close == '}' ? end_of_members('}', "EOF while parsing an object", "expected `,` or `}`")
                       : end_of_members(']', "EOF while parsing a list", "expected `,` or `]`")) {
        return;
      }
    }
  }

  // Any value that is not a string fails with that value worded, including null: "invalid type:
  // null, expected a string".
  std::string read_text_field() {
    skip_ws();
    if (peek() < 0) fail("EOF while parsing a value");
    if (peek() == '"') return read_string();
    fail(invalid_type(found_here(), kExpectString));
  }

  // Fields are stored as they are met, in text order. Unknown member names are skipped, and absent
  // fields are checked only after the whole record has been read.
  ServiceAccount read_account() {
    skip_ws();
    if (peek() < 0) fail("EOF while parsing a value");
    ServiceAccount account;
    // In the array form, too few elements fail at the ']' with their count, so ["a","b"] gives
    // invalid length 2. A fifth element fails as trailing characters.
    if (peek() == '[') {
      ++pos_;
      for (size_t k = 0; k < kFields.size(); ++k) {
        skip_ws();
        if (peek() == ']') {
          ++pos_;
          fail("invalid length " + std::to_string(k) + ", expected struct ServiceAccount with 4 elements");
        }
        if (k > 0) {
          if (peek() < 0) fail("EOF while parsing a list");
          if (peek() != ',') fail_peek("expected `,` or `]`");
          ++pos_;
          skip_ws();
          if (peek() == ']') fail_peek("trailing comma");
        }
        *field_slot(account, k) = read_text_field();
      }
      skip_ws();
      if (peek() < 0) fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return account;
      }
      if (peek() != ',') fail_peek("expected `,` or `]`");
      ++pos_;
      skip_ws();
      if (peek() == ']') fail_peek("trailing comma");
      fail_peek("trailing characters");
    }
    if (peek() != '{') fail(invalid_type(found_here(), kExpectStruct));
    ++pos_;
    std::array<bool, 4> seen{};
    skip_ws();
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (peek() < 0) fail("EOF while parsing an object");
        if (peek() != '"') fail_peek("key must be a string");
        const std::string key = read_string();
        const auto index = field_index(key);
        // Duplicates are caught before the value is read, so the error points at the closing quote
        // of the repeated key.
        if (index && seen[*index]) fail("duplicate field `" + key + "`");
        expect_colon();
        if (index) {
          *field_slot(account, *index) = read_text_field();
          seen[*index] = true;
        } else {
          skip_value(kRecordDepth);
        }
        if (end_of_members('}', "EOF while parsing an object", "expected `,` or `}`")) break;
      }
    }
    // Checked in kFields order after the whole object, so {} gives missing field `project_id`.
    for (size_t k = 0; k < kFields.size(); ++k) {
      if (!seen[k]) fail(missing_field(k));
    }
    return account;
  }

  // The text being read; the reader does not own it.
  std::string_view s_;
  // Index of the next unread byte; it equals s_.size() at the end.
  size_t pos_ = 0;
};

// JSON string escapes as the accounts file has always had them: only the quotation mark,
// the backslash and control characters; everything else stays UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// Checks a value nlohmann has already parsed, with the same wording as read_account. Object
// members are visited in nlohmann's key order, not text order, and duplicates cannot be seen.
// Array elements are checked before the length, so ["a","b","c","d",5] gives "invalid length 5,
// expected fewer elements in array", while ["a",5] fails on the 5.
shell::Result<ServiceAccount> service_account_from_value(const nlohmann::json& value) {
  ServiceAccount account;
  if (value.is_array()) {
    for (size_t k = 0; k < kFields.size(); ++k) {
      if (k >= value.size()) {
        return shell::make_error("invalid length " + std::to_string(k) +
                                 ", expected struct ServiceAccount with 4 elements");
      }
      if (!value[k].is_string()) return shell::make_error(invalid_type(describe_json_value(value[k]), kExpectString));
      *field_slot(account, k) = value[k].get<std::string>();
    }
    if (value.size() > kFields.size()) {
      return shell::make_error("invalid length " + std::to_string(value.size()) +
                               ", expected fewer elements in array");
    }
    return account;
  }
  if (!value.is_object()) return shell::make_error(invalid_type(describe_json_value(value), kExpectStruct));
  std::array<bool, 4> seen{};
  // nlohmann-json keeps members in ascending order of their names, the order in which
  // a generic value is visited.
  for (const auto& [key, member] : value.items()) {
    // Unknown keys are skipped without any check of their values.
    const auto index = field_index(key);
    if (!index) continue;
    if (!member.is_string()) return shell::make_error(invalid_type(describe_json_value(member), kExpectString));
    *field_slot(account, *index) = member.get<std::string>();
    seen[*index] = true;
  }
  for (size_t k = 0; k < kFields.size(); ++k) {
    if (!seen[k]) return shell::make_error(missing_field(k));
  }
  return account;
}

// Held in an nlohmann object, which keys by name, so a dump lists the fields in name order rather
// than in kFields order.
nlohmann::json service_account_to_value(const ServiceAccount& account) {
  return nlohmann::json{{"project_id", account.project_id},
                        {"private_key_id", account.private_key_id},
                        {"private_key", account.private_key},
                        {"client_email", account.client_email}};
}

// ParseError stops here and becomes an error result.
shell::Result<AccountsMap> accounts_from_text(const std::string& text) {
  try {
    return TextReader(text).read_accounts();
  } catch (const ParseError& e) {
    return shell::make_error(e.message);
  }
}

// Writes the map in its own iteration order, indented by two spaces, with each record's fields in
// kFields order; an empty map is exactly "{}". The id and every field are checked for UTF-8 as
// they are written. The first invalid one fails the whole call, and the message names the field
// being written at that moment.
shell::Result<std::string> accounts_to_text(const AccountsMap& accounts) {
  if (accounts.empty()) return std::string("{}");
  std::string out = "{\n";
  bool first = true;
  for (const auto& [id, account] : accounts) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    append_json_string(out, id);
    out += ": {\n";
    for (size_t k = 0; k < kFields.size(); ++k) {
      const std::string& v = *field_slot(account, k);
      if (!is_valid_utf8(v) || !is_valid_utf8(id)) {
        return shell::make_error("invalid UTF-8 in the text of `" + std::string(kFields[k]) + "`");
      }
      out += "    ";
      append_json_string(out, kFields[k]);
      out += ": ";
      append_json_string(out, v);
      out += k + 1 < kFields.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace quorvanta
