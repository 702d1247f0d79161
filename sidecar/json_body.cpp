#include "sidecar/json_body.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "sidecar/api_error.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

// Builds the value from the parser's events on a heap stack of open containers. The library's
// own builder has no depth limit, and its error texts quote the token being read.
class BoundedBuilder : public nlohmann::json_sax<json> {
public:
  json root;
  enum class Fault { none, syntax, number, depth } fault = Fault::none;
  std::size_t position = 0;

  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool value) override { return put(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t &) override { return put(value) != nullptr; }
  bool string(string_t &value) override { return put(std::move(value)) != nullptr; }
  bool binary(binary_t &value) override { return put(json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t &name) override {
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // `token` is only measured, never kept: it may be part of a private key.
  bool parse_error(std::size_t at, const std::string &token, const nlohmann::detail::exception &error) override {
    // 406: a number beyond the range of a double, reported at its last byte.
    fault = error.id == 406 ? Fault::number : Fault::syntax;
    position = fault == Fault::number && token.size() < at ? at - token.size() + 1 : at;
    return false;
  }

private:
  json *put(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json &container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool open(json empty) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      fault = Fault::depth;
      return false;
    }
    open_.push_back(put(std::move(empty)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The containers still open, outermost first. A pointer stays valid while its container is
  // open: only the innermost container grows, and moving a value keeps its children in place.
  std::vector<json *> open_;
  json *member_ = nullptr;
};

} // namespace

json parse_json_body(std::string_view text) {
  BoundedBuilder builder;
  if (json::sax_parse(text, &builder)) return std::move(builder.root);
  switch (builder.fault) {
  case BoundedBuilder::Fault::depth:
    bad_request("JSON body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  case BoundedBuilder::Fault::number:
    bad_request("Invalid JSON body: a number at byte " + std::to_string(builder.position) + " is out of range");
  default:
    bad_request("Invalid JSON body at byte " + std::to_string(builder.position));
  }
}

} // namespace sidecar
