#include "sidecar/query_stream.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/firestore_values.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

void append_string(std::string &out, const std::string &text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

void append_double(std::string &out, double d) {
  // The same text the tree-based path writes (NaN and the infinities have none: null).
  out += json(d).dump();
}

class Streamer final : public nlohmann::json_sax<json> {
public:
  explicit Streamer(const std::string &documents_name) : documents_name_(documents_name) {}

  std::string result() const { return "{\"documents\":[" + documents_ + "]}"; }

  bool null() override { return scalar(Scalar::Null, {}, 0, 0, false); }
  bool boolean(bool v) override { return scalar(Scalar::Bool, {}, 0, 0, v); }
  bool number_integer(number_integer_t v) override { return scalar(Scalar::Int, {}, v, static_cast<double>(v), false); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return scalar(Scalar::Float, {}, 0, static_cast<double>(v), false);
    return scalar(Scalar::Int, {}, static_cast<std::int64_t>(v), static_cast<double>(v), false);
  }
  bool number_float(number_float_t v, const string_t &) override { return scalar(Scalar::Float, {}, 0, v, false); }
  bool string(string_t &v) override { return scalar(Scalar::String, v, 0, 0, false); }
  bool binary(binary_t &) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) return false; // an error object instead of the list
    Frame &top = stack_.back();
    switch (top.kind) {
    case F::Top:
      push(F::Element);
      return true;
    case F::Element:
      if (top.key == "document") {
        doc_id_.clear();
        data_ = "{";
        push(F::Document);
        return true;
      }
      if (top.key == "error") return false;
      return skip();
    case F::Document:
      if (top.key == "fields") return push(F::Fields), true;
      return skip();
    case F::Fields:
      comma(top);
      append_string(data_, top.key);
      data_ += ':';
      push(F::Value);
      return true;
    case F::ValuesList:
      comma(top);
      push(F::Value);
      return true;
    case F::Value:
      if (top.key == "mapValue") return data_ += '{', push(F::MapHolder), true;
      if (top.key == "arrayValue") return data_ += '[', push(F::ArrayHolder), true;
      if (top.key == "geoPointValue") return push(F::Geo), true;
      return false;
    case F::MapHolder:
      if (top.key == "fields") return push(F::Fields), true;
      return skip();
    case F::ArrayHolder:
      return skip();
    case F::Skip:
      ++top.depth;
      return true;
    case F::Geo:
      return false;
    }
    return false;
  }

  bool key(string_t &k) override {
    Frame &top = stack_.back();
    if (top.kind == F::Value) {
      if (top.has_kind) return false; // a value holds exactly one kind
      top.has_kind = true;
    }
    if (top.kind != F::Skip) top.key = k;
    return true;
  }

  bool end_object() override {
    Frame &top = stack_.back();
    switch (top.kind) {
    case F::Skip:
      if (--top.depth == 0) stack_.pop_back();
      return true;
    case F::MapHolder:
      data_ += '}';
      break;
    case F::ArrayHolder:
      data_ += ']';
      break;
    case F::Geo:
      data_ += "{\"latitude\":";
      append_double(data_, top.lat);
      data_ += ",\"longitude\":";
      append_double(data_, top.lng);
      data_ += '}';
      break;
    case F::Value:
      if (!top.written) data_ += "null";
      break;
    case F::Document:
      if (!documents_.empty()) documents_ += ',';
      documents_ += "{\"documentId\":";
      append_string(documents_, doc_id_);
      documents_ += ",\"data\":";
      documents_ += data_;
      documents_ += "}}";
      break;
    default:
      break;
    }
    stack_.pop_back();
    mark_written();
    return true;
  }

  bool start_array(std::size_t) override {
    if (stack_.empty()) return push(F::Top), true;
    Frame &top = stack_.back();
    if (top.kind == F::Skip) return ++top.depth, true;
    if (top.kind == F::ArrayHolder && top.key == "values") return push(F::ValuesList), true;
    if (top.kind == F::Element || top.kind == F::Document || top.kind == F::MapHolder || top.kind == F::ArrayHolder) {
      return skip();
    }
    return false;
  }

  bool end_array() override {
    Frame &top = stack_.back();
    if (top.kind == F::Skip) {
      if (--top.depth == 0) stack_.pop_back();
      return true;
    }
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
  enum class F { Top, Element, Document, Fields, Value, MapHolder, ArrayHolder, ValuesList, Geo, Skip };
  enum class Scalar { Null, Bool, Int, Float, String };
  struct Frame {
    F kind;
    std::string key;
    bool first = true;
    bool has_kind = false;
    bool written = false;
    int depth = 0;
    double lat = 0, lng = 0;
  };

  void push(F kind) { stack_.push_back(Frame{kind}); }
  bool skip() {
    push(F::Skip);
    stack_.back().depth = 1;
    return true;
  }
  void comma(Frame &f) {
    if (!f.first) data_ += ',';
    f.first = false;
  }
  // A container that ends inside a value completes that value.
  void mark_written() {
    if (!stack_.empty() && stack_.back().kind == F::Value) stack_.back().written = true;
  }

  bool scalar(Scalar type, const std::string &text, std::int64_t i, double d, bool b) {
    if (stack_.empty()) return false;
    Frame &top = stack_.back();
    switch (top.kind) {
    case F::Document:
      if (top.key == "name" && type == Scalar::String) doc_id_ = text.substr(text.rfind('/') + 1);
      return true;
    case F::Element:
      return top.key != "error";
    case F::Skip:
    case F::MapHolder:
    case F::ArrayHolder:
      return true;
    case F::Geo:
      if (type != Scalar::Int && type != Scalar::Float) return false;
      (top.key == "latitude" ? top.lat : top.lng) = d;
      return top.key == "latitude" || top.key == "longitude";
    case F::Value:
      if (top.written) return false;
      top.written = true;
      return value(top.key, type, text, i, d, b);
    default:
      return false;
    }
  }

  bool value(const std::string &kind, Scalar type, const std::string &text, std::int64_t i, double d, bool b) {
    if (kind == "stringValue" || kind == "bytesValue") {
      if (type != Scalar::String) return false;
      append_string(data_, text);
    } else if (kind == "integerValue") {
      if (type == Scalar::Int) {
        data_ += std::to_string(i);
      } else if (type == Scalar::String) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size()) return false;
        data_ += std::to_string(n);
      } else {
        return false;
      }
    } else if (kind == "doubleValue") {
      if (type == Scalar::String) {
        data_ += "null"; // "NaN", "Infinity", "-Infinity"
      } else if (type == Scalar::Int || type == Scalar::Float) {
        append_double(data_, d);
      } else {
        return false;
      }
    } else if (kind == "booleanValue") {
      if (type != Scalar::Bool) return false;
      data_ += b ? "true" : "false";
    } else if (kind == "nullValue") {
      data_ += "null";
    } else if (kind == "timestampValue") {
      if (type != Scalar::String) return false;
      std::int64_t seconds = 0;
      std::int32_t nanos = 0;
      parse_timestamp(text, seconds, nanos);
      data_ += "{\"_seconds\":" + std::to_string(seconds) + ",\"_nanoseconds\":" + std::to_string(nanos) + "}";
    } else if (kind == "referenceValue") {
      if (type != Scalar::String) return false;
      const std::string prefix = documents_name_ + "/";
      data_ += "{\"_path\":";
      append_string(data_, text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text);
      data_ += '}';
    } else {
      return false;
    }
    return true;
  }

  const std::string &documents_name_;
  std::vector<Frame> stack_;
  std::string documents_, data_, doc_id_;
};

} // namespace

std::optional<std::string> stream_query_answer(const std::string &answer, const std::string &documents_name) {
  Streamer streamer(documents_name);
  try {
    if (!json::sax_parse(answer, &streamer)) return std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
  return streamer.result();
}

} // namespace sidecar
