// The hash-and-displace perfect hash shared by the asset generator (build time) and the
// asset table (run time). Both sides must compute exactly the same slots, so this header
// is the only definition of the function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace shell::perfect_hash {

inline uint64_t hash(std::string_view key, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // FNV alone mixes the high bits poorly; the bucket comes from them.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb3f99e1b1a85ull;
  h ^= h >> 33;
  return h;
}

inline size_t bucket_of(uint64_t h, size_t buckets) { return static_cast<size_t>((h >> 40) % buckets); }

inline size_t slot_of(uint64_t h, uint32_t displacement, size_t slots) {
  const uint64_t f1 = h & 0xfffff;
  const uint64_t f2 = ((h >> 20) & 0xfffff) | 1;
  return static_cast<size_t>((f1 + static_cast<uint64_t>(displacement) * f2) % slots);
}

}  // namespace shell::perfect_hash
