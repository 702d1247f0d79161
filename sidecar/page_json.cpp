/*
 * Writes answers in the page's form. write_page_value walks a value depth-first, pushing each
 * member's quoted name or list index on the BigIntegerPaths stack and popping it afterwards, so
 * any integer beyond ±(2^53−1) can be written as a quoted text and its path recorded from that
 * stack. page_json_text then reopens the answer object to add the list, and append_part splices in
 * entries that were recorded relative to a list.
 */
#include "sidecar/page_json.hpp"

#include <charconv>

namespace sidecar {
namespace {

using json = nlohmann::json;

// Names go into the output and the path stack as this same token, so a recorded path quotes each
// name exactly as the answer wrote it.
std::string text_token(const std::string &text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The caller has already pushed this integer's own name or index, so record() lists its full
// place.
void write_integer(std::string &out, BigIntegerPaths &paths, std::string digits, bool fits) {
  if (fits) {
    out += digits;
    return;
  }
  out += '"';
  out += digits;
  out += '"';
  paths.record();
}

} // namespace

void BigIntegerPaths::record() {
  if (!list_.empty()) list_ += ',';
  list_ += '[';
  // Tokens are already JSON texts or digits, so joining them gives a JSON array: a stack of
  // "\"data\"" and "0" gives ["data",0].
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    if (i) list_ += ',';
    list_ += stack_[i];
  }
  list_ += ']';
}

void BigIntegerPaths::append_part(const BigIntegerPaths &part, std::size_t first_index) {
  // Each entry of `part` reads [index,token,...]: its tokens are list indices and member
  // names as JSON texts, so a ']' outside a text ends it.
  std::string_view rest = part.list_;
  // For example, part `[0,"n"]` with first_index 3 under a stack of "\"documents\"" becomes
  // `["documents",3,"n"]`.
  while (!rest.empty()) {
    rest.remove_prefix(1); // '['
    std::size_t index = 0;
    const auto [digits_end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    rest.remove_prefix(static_cast<std::size_t>(digits_end - rest.data()));
    std::size_t end = 0;
    // Stops at the first ']' outside a text; a backslash skips the byte after it, so an escaped
    // quote in a name does not end the text.
    for (bool in_text = false; in_text || rest[end] != ']'; ++end) {
      if (rest[end] == '\\') {
        ++end;
      } else if (rest[end] == '"') {
        in_text = !in_text;
      }
    }
    if (!list_.empty()) list_ += ',';
    list_ += '[';
    for (const std::string &token : stack_) {
      list_ += token;
      list_ += ',';
    }
    list_ += std::to_string(index + first_index);
    // This keeps the comma after the index and the entry's closing ']'.
    list_ += rest.substr(0, end + 1);
    rest.remove_prefix(end + 1);
    if (!rest.empty()) rest.remove_prefix(1); // the ',' between entries
  }
}

void BigIntegerPaths::append_member(std::string &out) const {
  if (list_.empty()) return;
  out += ",\"";
  out += kBigIntegersMember;
  out += "\":[";
  out += list_;
  out += ']';
}

void write_page_value(const json &value, std::string &out, BigIntegerPaths &paths) {
  switch (value.type()) {
  case json::value_t::number_integer: {
    auto n = value.get<std::int64_t>();
    write_integer(out, paths, std::to_string(n), fits_page_number(n));
    return;
  }
  case json::value_t::number_unsigned: {
    auto u = value.get<std::uint64_t>();
    // An unsigned value cannot be negative, so only the upper bound is checked.
    write_integer(out, paths, std::to_string(u), u <= static_cast<std::uint64_t>(kMaxPageInteger));
    return;
  }
  case json::value_t::array: {
    out += '[';
    std::size_t index = 0;
    for (const auto &item : value) {
      if (index) out += ',';
      paths.push_index(index++);
      write_page_value(item, out, paths);
      paths.pop();
    }
    out += ']';
    return;
  }
  case json::value_t::object: {
    out += '{';
    bool first = true;
    for (const auto &[name, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      std::string token = text_token(name);
      out += token;
      out += ':';
      paths.push(token);
      write_page_value(item, out, paths);
      paths.pop();
    }
    out += '}';
    return;
  }
  default:
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

std::string page_json_text(const json &answer) {
  std::string out;
  BigIntegerPaths paths;
  write_page_value(answer, out, paths);
  // For an object, the last byte written is its closing '}'.
  if (answer.is_object() && !paths.empty()) {
    out.pop_back(); // the closing brace, written again after the list
    paths.append_member(out);
    out += '}';
  }
  return out;
}

} // namespace sidecar
