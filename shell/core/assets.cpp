/*
 * Looks up, decompresses and serves the compiled-in page files. find hashes the key with the
 * table's seed, takes its bucket's displacement and lands on exactly one slot, then compares keys,
 * because a key not in the table also lands on some slot. get and entries decompress into buffers
 * sized from each slot's recorded original size. resolve_asset turns a request path into a key and
 * tries fallbacks down to the page entry.
 */
#include "shell/core/assets.hpp"

#include <brotli/decode.h>

#include "shell/core/perfect_hash.hpp"

namespace shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Keeps the bucket and slot lookups away from a table with no slots or no buckets.
  if (data_.slot_count == 0 || data_.bucket_count == 0) return nullptr;
  const uint64_t h = perfect_hash::hash(key, data_.seed);
  const uint32_t d = data_.displacements[perfect_hash::bucket_of(h, data_.bucket_count)];
  const EmbeddedAsset& slot = data_.slots[perfect_hash::slot_of(h, d, data_.slot_count)];
  // Free slots have an empty key, so an empty lookup key never matches one.
  if (slot.key.empty() || slot.key != key) return nullptr;
  return &slot;
}

static std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  // The output buffer is exactly original_size, so a stream that decodes to more bytes fails, and
  // the size check catches one that decodes to fewer.
  std::string out(asset.original_size, '\0');
  size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(asset.size, asset.data, &out_size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.original_size) return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return decompress(*asset);
}

std::vector<std::pair<std::string, std::string>> AssetTable::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i < data_.slot_count; ++i) {
    const EmbeddedAsset& slot = data_.slots[i];
    if (slot.key.empty()) continue;
    if (auto bytes = decompress(slot)) out.emplace_back(std::string(slot.key), std::move(*bytes));
  }
  return out;
}

// The page key is ignored; each page gets the one global script digest.
std::vector<std::string> AssetTable::csp_hashes(std::string_view) const {
  return {std::string(data_.global_script_digest)};
}

size_t AssetTable::size() const {
  size_t n = 0;
  // Counts the occupied slots, which is fewer than slot_count.
  for (size_t i = 0; i < data_.slot_count; ++i) n += data_.slots[i].key.empty() ? 0 : 1;
  return n;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A sequence needs two following characters that are both hex digits, so "a%2Fb" gives "a/b"
    // while "%zz" and a trailing "%4" are copied as they stand.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string mime_type_for(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash is not an extension, e.g. "/v1.2/LICENSE"; matching is
  // case-sensitive, so ".PNG" gets the default type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"map", "application/json"},
      {"png", "image/png"},         {"ico", "image/vnd.microsoft.icon"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Leading slashes are stripped after decoding, so "//x" and "/%2Fx" both become key "/x", and
  // "/docs/" becomes "/docs".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  path.erase(0, lead);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html", so an unknown
  // path is answered with the page entry; the first candidate that decompresses is served with its
  // own media type.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate)) {
      return ServedAsset{candidate, std::move(*bytes), mime_type_for(candidate)};
    }
  }
  return std::nullopt;
}

}  // namespace shell
