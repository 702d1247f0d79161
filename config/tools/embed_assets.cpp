// Build-time tool: turns the page's build output into the compiled-in asset table.
//
//   embed_assets <dist folder> <32x32 icon png> <output .cpp>
//
// Every file below the folder becomes one Brotli-compressed entry keyed by its path with a
// leading "/", placed by a hash-and-displace perfect hash (the same function the run time
// uses, from shell/core/perfect_hash.hpp). The script digest covers the page entry's
// module script. The icon is decoded to raw RGBA so nothing is decoded at start-up.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/perfect_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string compressed;
  size_t original_size;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string script_digest(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

struct Layout {
  uint64_t seed;
  std::vector<uint32_t> displacements;
  std::vector<int> slots;  // entry index or -1
};

Layout place(const std::vector<Entry>& entries) {
  const size_t n = entries.size();
  const size_t slot_count = std::max<size_t>(1, n + n / 4 + 1);
  const size_t bucket_count = std::max<size_t>(1, (n + 1) / 2);
  for (uint64_t seed = 1; seed < 10000; ++seed) {
    std::vector<std::vector<size_t>> buckets(bucket_count);
    std::vector<uint64_t> hashes(n);
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = shell::perfect_hash::hash(entries[i].key, seed);
      buckets[shell::perfect_hash::bucket_of(hashes[i], bucket_count)].push_back(i);
    }
    std::vector<size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
    Layout layout{seed, std::vector<uint32_t>(bucket_count, 0), std::vector<int>(slot_count, -1)};
    bool ok = true;
    for (size_t b : order) {
      if (buckets[b].empty()) continue;
      bool placed = false;
      for (uint32_t d = 0; d < 100000 && !placed; ++d) {
        std::vector<size_t> taken;
        bool clash = false;
        for (size_t i : buckets[b]) {
          const size_t s = shell::perfect_hash::slot_of(hashes[i], d, slot_count);
          if (layout.slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            clash = true;
            break;
          }
          taken.push_back(s);
        }
        if (clash) continue;
        for (size_t k = 0; k < taken.size(); ++k) layout.slots[taken[k]] = static_cast<int>(buckets[b][k]);
        layout.displacements[b] = d;
        placed = true;
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return layout;
  }
  throw std::runtime_error("no perfect hash found");
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  static const char* kHex = "0123456789abcdef";
  out << "    \"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    if (i % 64 == 63 && i + 1 < bytes.size()) out << "\"\n    \"";
  }
  out << "\"";
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string load_icon(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot decode " + path.string() + ": " + message);
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (w != 32 || h != 32 || !gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(pixbuf);
    throw std::runtime_error(path.string() + " is not a 32 x 32 8-bit RGBA image");
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string rgba;
  for (int y = 0; y < h; ++y) rgba.append(reinterpret_cast<const char*>(pixels + y * stride), w * 4);
  g_object_unref(pixbuf);
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <dist folder> <icon png> <output cpp>\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (item.is_regular_file()) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Entry> entries;
    std::string index_html;
    for (const fs::path& file : files) {
      const std::string bytes = read_file(file);
      const std::string key = "/" + fs::relative(file, dist).generic_string();
      if (key == "/index.html") index_html = bytes;
      entries.push_back({key, compress(bytes), bytes.size()});
    }
    if (index_html.empty()) throw std::runtime_error("the page build has no index.html");

    std::string digest = script_digest("");
    std::smatch match;
    // The entry is a module script, or (in the packaged page) loaded ahead by the link that the
    // start-up script runs it from.
    if (std::regex_search(index_html, match, std::regex(R"(<script[^>]*type="module"[^>]*src="([^"]+)\")")) ||
        std::regex_search(index_html, match, std::regex(R"(<link[^>]*rel="modulepreload"[^>]*href="([^"]+)\")"))) {
      const std::string src = match[1].str();
      const fs::path script = dist / fs::path(src.substr(src.front() == '/' ? 1 : 0));
      if (fs::exists(script)) digest = script_digest(read_file(script));
    }

    const Layout layout = place(entries);
    const std::string icon = load_icon(argv[2]);

    std::ofstream out(argv[3], std::ios::binary);
    out << "// Generated by embed_assets from the page's build output. Do not edit.\n"
        << "#include <cstdint>\n#include \"config/packaged_assets.hpp\"\n\nnamespace quorvanta {\nnamespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "// " << entries[i].key << ": " << entries[i].compressed.size() << " of " << entries[i].original_size
          << " bytes\nalignas(8) const char kAsset" << i << "[] =\n";
      write_bytes(out, entries[i].compressed);
      out << ";\n\n";
    }
    out << "const shell::EmbeddedAsset kSlots[] = {\n";
    for (int index : layout.slots) {
      if (index < 0) {
        out << "    {{}, nullptr, 0, 0},\n";
      } else {
        const Entry& e = entries[static_cast<size_t>(index)];
        out << "    {" << cpp_string(e.key) << ", reinterpret_cast<const uint8_t*>(kAsset" << index << "), "
            << e.compressed.size() << ", " << e.original_size << "},\n";
      }
    }
    out << "};\n\nconst uint32_t kDisplacements[] = {";
    for (uint32_t d : layout.displacements) out << d << ", ";
    out << "};\n\nalignas(8) const char kIcon[] =\n";
    write_bytes(out, icon);
    out << ";\n\n}  // namespace\n\n"
        << "const shell::AssetTableData& packaged_asset_data() {\n"
        << "  static const shell::AssetTableData data{kSlots, " << layout.slots.size() << ", kDisplacements, "
        << layout.displacements.size() << ", " << layout.seed << "ull, " << cpp_string(digest) << "};\n"
        << "  return data;\n}\n\n"
        << "const uint8_t* default_window_icon_rgba() { return reinterpret_cast<const uint8_t*>(kIcon); }\n\n"
        << "}  // namespace quorvanta\n";
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
