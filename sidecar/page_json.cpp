#include "sidecar/page_json.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

std::string text_token(const std::string &text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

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
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    if (i) list_ += ',';
    list_ += stack_[i];
  }
  list_ += ']';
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
  if (answer.is_object() && !paths.empty()) {
    out.pop_back(); // the closing brace, written again after the list
    paths.append_member(out);
    out += '}';
  }
  return out;
}

} // namespace sidecar
