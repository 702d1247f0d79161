// The packaged page: a compiled-in table of Brotli-compressed files under a perfect hash,
// and the lookup rules by which the shell answers the web view's requests.
//
// Thread-safety: the table is immutable; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// One slot of the generated table; an empty key marks a free slot.
struct EmbeddedAsset {
  std::string_view key;  // path below the packaged folder with a leading "/"
  const uint8_t* data;   // Brotli stream
  size_t size;
  size_t original_size;
};

// What the generator emits: the slots, the displacement of each bucket, the seed, and the
// content-security script digest ("'sha256-<base64>'").
struct AssetTableData {
  const EmbeddedAsset* slots;
  size_t slot_count;
  const uint32_t* displacements;
  size_t bucket_count;
  uint64_t seed;
  std::string_view global_script_digest;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : data_(data) {}

  // Nothing to prepare for a compiled-in table; present so a platform may call it.
  void prepare() const {}
  // The entry for exactly `key`, or null. One hash and one key comparison.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes of exactly `key`, or nullopt (also when the stream is corrupt).
  std::optional<std::string> get(std::string_view key) const;
  // Every key with its decompressed bytes, in slot order.
  std::vector<std::pair<std::string, std::string>> entries() const;
  // The content-security digests of a page: the global script digest, then the page's own
  // (there are none).
  std::vector<std::string> csp_hashes(std::string_view page_key) const;
  size_t size() const;

 private:
  AssetTableData data_;
};

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string mime_type;
};

// Answers a request path of the page's origin: one trailing "/" removed, percent-decoded,
// empty meaning "index.html"; then the key, the key + ".html", the key + "/index.html",
// and last "/index.html". nullopt only when even the page entry is missing.
std::optional<ServedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// The media type implied by the key's extension ("text/html", "text/javascript", "text/css",
// "image/svg+xml", ...); "application/octet-stream" for an unknown one.
std::string mime_type_for(std::string_view key);

// Decodes %XX sequences; a malformed sequence is kept as it stands.
std::string percent_decode(std::string_view text);

}  // namespace shell
