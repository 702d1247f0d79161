#pragma once
// Request bodies as JSON values, read without recursion and with a bounded depth, so that no
// later walk over the value (conversion, copy, dump) can run out of stack.
#include <string_view>

#include <nlohmann/json.hpp>

namespace sidecar {

// Objects and arrays may nest this deep, the outermost one counting as the first level.
// Firestore allows 20 levels in a value; the rest is room for the page's own wrappers.
inline constexpr int kMaxJsonDepth = 64;

// Parses one JSON text. Thread-safe. Throws ApiError(400) with one of
//   "Invalid JSON body at byte N" (N counts from 1; one past the end for a text cut short),
//   "Invalid JSON body: a number at byte N is out of range",
//   "JSON body nests deeper than 64 levels".
// The message never quotes the text, which may hold a private key.
nlohmann::json parse_json_body(std::string_view text);

} // namespace sidecar
