// JSON text in and out of the native side, safe for any input: writing never throws on
// text that is not UTF-8, and reading never nests deeper than one fixed bound.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

// The deepest nesting of arrays and objects that any JSON read by the native side may
// have: the page's bodies, the sidecar's answers and files. Firestore allows 20 levels in
// a value, so a credential or a document never comes near it.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Compact JSON text of `value`; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const nlohmann::json& value);

// `text` as a JSON string literal, with the same replacement.
std::string json_string_text(std::string_view text);

// Parses `text`. Fails with "nested deeper than 64 levels" when an array or object opens
// below that depth (the parse stops there), or with "not JSON at byte N" (the position
// only: the text may hold secrets, so no part of it is quoted), or with "not JSON: a
// number is out of range".
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace shell
