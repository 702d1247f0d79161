#pragma once
// Percent-encoding for the addresses the sidecar builds and reads. Thread-safe (no state).
#include <string>
#include <string_view>
#include <vector>

namespace sidecar {

// Encodes every byte outside the unreserved set (RFC 3986), so the text is one path segment
// or one query value.
std::string encode_component(std::string_view text);

// Decodes %XX escapes; '+' stays as it is. Throws ApiError(400) on a broken escape.
std::string decode_component(std::string_view text);

// An identifier that is about to name one resource in a Google address: refuses the empty
// text, "." and ".." and any '/' (Google decodes %2F, so it would address another resource),
// then encodes it. `what` names the identifier in the 400 message.
std::string checked_segment(std::string_view id, std::string_view what);

// Splits the path part of a request target at '/' and decodes each segment.
std::vector<std::string> split_path(std::string_view target);

} // namespace sidecar
