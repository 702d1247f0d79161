#pragma once
// Turns a runQuery answer straight into the page's {"documents": [...]} text without
// building a JSON tree: on a 1,000-document answer the tree costs more than the rest of the
// sidecar's work together. Thread-safe (no state).
#include <optional>
#include <string>

namespace sidecar {

// The page's answer text, or nothing when the answer holds anything unexpected (an error
// element, an unknown value kind, broken JSON); the caller then takes the tree-based path,
// which reports such answers properly. Gives the same values as from_firestore_fields.
std::optional<std::string> stream_query_answer(const std::string &answer, const std::string &documents_name);

} // namespace sidecar
