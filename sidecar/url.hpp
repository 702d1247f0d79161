#pragma once
// Percent-encoding for the addresses the sidecar builds and reads, and the checks of the ids
// that go into them. Thread-safe (no state).
#include <cstddef>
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
// text, "." and ".." and any '/' (Google decodes %2F, so it would address another resource)
// and what require_utf8 refuses, then encodes it. `what` names the identifier in the 400
// message.
std::string checked_segment(std::string_view id, std::string_view what);

// Ids also travel inside JSON request bodies, which hold only UTF-8: throws ApiError(400)
// "<what> must be valid UTF-8" for any other text.
void require_utf8(std::string_view text, std::string_view what);

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when
// the text is empty or starts with a byte that begins none (overlong forms, surrogates and
// code points beyond U+10FFFF are not well-formed).
std::size_t utf8_length(std::string_view text);

// Splits the path part of a request target at '/' and decodes each segment.
std::vector<std::string> split_path(std::string_view target);

} // namespace sidecar
