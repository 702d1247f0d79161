// The runQuery converter against the reference it replaced: generated answers of every value
// kind, written compactly or indented, with escapes and unicode in texts and names, deep
// maps and lists, documents without fields, fields before the name, elements only the JSON
// tree reads, and errors inside the list; cut into pieces of every size. The page's answer
// text, or the error, must be the same byte for byte.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/api_error.hpp"
#include "sidecar/query_stream.hpp"
#include "tests/sidecar/query_stream_reference.hpp"

namespace sidecar {
namespace {

const std::string kDocs = "projects/p/databases/(default)/documents";

// What a conversion gave: the answer text, or the error's status and message.
struct Outcome {
  std::string text;
  int status = 0;
  bool operator==(const Outcome &) const = default;
};

template <class Writer, class... Options>
Outcome convert(const std::string &answer, const std::vector<std::size_t> &cuts, Options... options) {
  try {
    Writer writer(kDocs, options...);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      writer.feed(std::string_view(answer).substr(at, cut - at));
      at = cut;
    }
    writer.feed(std::string_view(answer).substr(at));
    return {writer.finish(), 0};
  } catch (const ApiError &e) {
    return {e.what(), e.status()};
  }
}

// Which parts of the fixture a generated answer held, so the test shows it covered them.
struct Seen {
  int errors = 0, without_fields = 0, fields_first = 0, escapes = 0, unicode = 0, deep = 0, big = 0, tree = 0;
};

class AnswerMaker {
public:
  AnswerMaker(unsigned seed, Seen &seen) : random_(seed), seen_(seen) { pretty_ = chance(2); }

  std::string answer() {
    std::string out = "[";
    const int elements = pick(0, 12);
    for (int i = 0; i < elements; ++i) {
      if (i) out += ",";
      newline(out, 0);
      element(out);
    }
    newline(out, 0);
    out += "]";
    if (chance(3)) out += "\n";
    return out;
  }

private:
  int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
  bool chance(int one_in) { return pick(1, one_in) == 1; }
  template <class T> const T &one_of(const std::vector<T> &list) { return list[pick(0, static_cast<int>(list.size()) - 1)]; }

  void newline(std::string &out, int depth) {
    if (!pretty_) return;
    out += chance(20) ? "\r\n" : "\n";
    out.append(depth * 2, ' ');
    if (chance(30)) out += '\t';
  }
  void colon(std::string &out) { out += pretty_ ? ": " : ":"; }
  void member(std::string &out, const std::string &key, int depth) {
    newline(out, depth);
    out += '"' + key + '"';
    colon(out);
  }

  // A JSON text token: plain, with every escape, with raw and escaped unicode.
  std::string text() {
    static const std::vector<std::string> parts = {
        "plain", " ", "name 7", "9007199254740993", "a/b", "quote\\\"", "back\\\\slash", "\\/", "\\b\\f\\n\\r\\t",
        "\\u0000", "\\u001f", "\\u00e9", "\\ud83d\\ude00", "\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80",
        "\x7f", "projects/p/databases/(default)/documents/"};
    std::string t;
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) {
      const std::string &part = one_of(parts);
      if (part.find('\\') != std::string::npos) ++seen_.escapes;
      if (static_cast<unsigned char>(part[0]) >= 0x80) ++seen_.unicode;
      t += part;
    }
    if (chance(200)) t += "\xff"; // invalid UTF-8, which the page's answer replaces
    return '"' + t + '"';
  }

  void element(std::string &out) {
    const int kind = pick(0, 19);
    out += '{';
    if (kind == 0) {
      ++seen_.errors;
      member(out, "error", 1);
      out += "{\"code\":3,\"message\":" + (chance(3) ? std::string("\"boom \\\"quoted\\\" \\u00e9\"") : text()) + "}";
    } else if (kind == 1) {
      member(out, "readTime", 1);
      out += "\"2024-01-01T00:00:00Z\"";
    } else {
      member(out, "document", 1);
      document(out);
      out += ',';
      member(out, "readTime", 1);
      out += "\"2024-01-01T00:00:00.5Z\"";
      if (chance(10)) {
        out += ',';
        member(out, "skippedResults", 1);
        out += "1";
      }
    }
    newline(out, 0);
    out += '}';
  }

  void document(std::string &out) {
    std::string name = "\"" + kDocs + "/c/" + one_of(std::vector<std::string>{"d1", "first doc", "\\u00fc", "\xc3\xbc", "q\\\"", "a\\/b"}) + "\"";
    const int form = pick(0, 5);
    out += '{';
    auto fields_member = [&] {
      member(out, "fields", 2);
      fields(out, 3, 0);
    };
    if (form == 0) {
      ++seen_.without_fields;
      member(out, "name", 2);
      out += name;
    } else if (form == 1) {
      ++seen_.fields_first;
      fields_member();
      out += ',';
      member(out, "name", 2);
      out += name;
    } else {
      member(out, "name", 2);
      out += name;
      out += ',';
      fields_member();
    }
    out += ',';
    member(out, "createTime", 2);
    out += "\"2024-01-01T00:00:00Z\"";
    newline(out, 1);
    out += '}';
  }

  void fields(std::string &out, int indent, int depth) {
    out += '{';
    const int n = depth > 3 ? pick(0, 2) : pick(0, 6);
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      newline(out, indent + 1);
      out += chance(4) ? text() : "\"f" + std::to_string(i) + "\"";
      colon(out);
      value(out, indent + 1, depth + 1);
    }
    if (n) newline(out, indent);
    out += '}';
  }

  void value(std::string &out, int indent, int depth) {
    static const std::vector<std::string> integers = {
        "\"0\"", "\"-1\"", "\"42\"", "\"9007199254740991\"", "\"-9007199254740991\"", "\"9007199254740992\"",
        "\"9007199254740993\"", "\"-9007199254740993\"", "\"9223372036854775807\"", "\"-9223372036854775808\"",
        "\"9223372036854775808\"", "\"007\"", "\"-0\"", "\"1.5\"", "\"\"", "12", "-9007199254740993"};
    static const std::vector<std::string> doubles = {
        "0.1", "1", "-0.0", "0.0", "1e300", "1E-7", "5e-324", "1.7976931348623157e308", "123456789012345678",
        "2.5e+20", "\"NaN\"", "\"Infinity\"", "\"-Infinity\"", "1e400", "3.14159265358979323846"};
    static const std::vector<std::string> timestamps = {
        "\"2024-01-02T03:04:05Z\"", "\"2024-01-02T03:04:05.123456789Z\"", "\"1969-12-31T23:59:59.5Z\"",
        "\"2024-01-02T03:04:05+01:00\"", "\"0001-01-01T00:00:00Z\"", "\"2024-01-02T03:04:05.1\\u005a\""};
    out += '{';
    const int kind = depth > 70 ? 0 : pick(0, 15);
    auto put = [&](const char *key, const std::string &v) {
      member(out, key, indent + 1);
      out += v;
    };
    switch (kind) {
    case 0: put("stringValue", text()); break;
    case 1: put("bytesValue", "\"AAEC/w==\""); break;
    case 2: {
      const std::string &n = one_of(integers);
      if (n.find("900719925474099") != std::string::npos || n.find("92233") != std::string::npos) ++seen_.big;
      put("integerValue", n);
      break;
    }
    case 3: put("doubleValue", one_of(doubles)); break;
    case 4: put("booleanValue", chance(2) ? "true" : "false"); break;
    case 5: put("nullValue", "null"); break;
    case 6: put("timestampValue", one_of(timestamps)); break;
    case 7: put("referenceValue", chance(2) ? "\"" + kDocs + "/users/u" + std::to_string(pick(0, 9)) + "\"" : text()); break;
    case 8:
      put("geoPointValue", one_of(std::vector<std::string>{"{\"latitude\":1.5,\"longitude\":-2.25}", "{}",
                                                           "{\"latitude\":10}", "{\"longitude\":1e-5}"}));
      break;
    case 9:
    case 10: {
      member(out, "arrayValue", indent + 1);
      if (chance(6)) {
        out += "{}";
        break;
      }
      out += "{\"values\":[";
      const int n = depth > 3 ? pick(0, 1) : pick(0, 4);
      for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        value(out, indent + 2, depth + 1);
      }
      out += "]}";
      break;
    }
    case 11:
    case 12:
      member(out, "mapValue", indent + 1);
      if (chance(6)) {
        out += "{}";
      } else {
        out += "{\"fields\":";
        fields(out, indent + 2, depth);
        out += '}';
      }
      break;
    case 13:
      if (depth == 1 && chance(8)) {
        // Deeper than the converter goes: the JSON tree reads this element.
        ++seen_.deep;
        const int levels = pick(60, 70);
        std::string nest;
        for (int i = 0; i < levels; ++i) nest += "{\"mapValue\":{\"fields\":{\"m\":";
        nest += "{\"integerValue\":\"9007199254740993\"}";
        for (int i = 0; i < levels; ++i) nest += "}}}";
        out.pop_back(); // the value is the nest itself
        out += nest;
        return;
      }
      put("stringValue", text());
      break;
    case 14:
      ++seen_.tree;
      put(one_of(std::vector<const char *>{"weirdValue", "\\u0073tringValue"}), "1");
      break;
    default:
      break; // {}: a value of no kind
    }
    newline(out, indent);
    out += '}';
  }

  std::mt19937 random_;
  Seen &seen_;
  bool pretty_ = false;
};

// As answers are converted: on the receiving thread alone, and spread over the converting
// threads in batches of one element upwards, from the first element on or after a while.
const std::vector<QueryBatching> kBatchings = {{}, {0, 1}, {0, 200}, {300, 1000}, {0, 5000}};

std::vector<std::size_t> cuts_for(std::mt19937 &random, std::size_t size) {
  std::vector<std::size_t> cuts;
  const int style = std::uniform_int_distribution<int>(0, 3)(random);
  if (style == 0 || size == 0) return cuts; // one piece
  const std::size_t most = style == 1 ? 3 : style == 2 ? 64 : 20000;
  std::size_t at = 0;
  while (true) {
    at += std::uniform_int_distribution<std::size_t>(1, most)(random);
    if (at >= size) break;
    cuts.push_back(at);
  }
  return cuts;
}

TEST(QueryStreamReference, SameAnswerTextAsBeforeForGeneratedAnswers) {
  Seen seen;
  std::mt19937 random(20240101);
  int converted = 0;
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    std::string answer = AnswerMaker(seed, seen).answer();
    // Some answers end early or carry something after the list.
    const int damage = std::uniform_int_distribution<int>(0, 19)(random);
    if (damage == 0 && answer.size() > 2) {
      answer.resize(std::uniform_int_distribution<std::size_t>(1, answer.size() - 1)(random));
    } else if (damage == 1) {
      answer += " x";
    } else if (damage == 2 && !answer.empty()) {
      // A stray byte that matters to finding where elements end.
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, answer.size() - 1)(random);
      answer.insert(at, 1, "\"\\{}[],"[std::uniform_int_distribution<int>(0, 7)(random)]);
    }
    const auto cuts = cuts_for(random, answer.size());
    const Outcome before = convert<reference::QueryAnswerWriter>(answer, cuts);
    for (const QueryBatching &batching : kBatchings) {
      const Outcome now = convert<QueryAnswerWriter>(answer, cuts, batching);
      ASSERT_EQ(now, before) << "seed " << seed << ", " << cuts.size() + 1 << " pieces, batches of "
                             << batching.batch_bytes << " after " << batching.inline_bytes << ", answer:\n" << answer;
    }
    if (before.status == 0) ++converted;
  }
  // The generated answers held every part this test is for.
  EXPECT_GT(converted, 800);
  EXPECT_GT(seen.errors, 50);
  EXPECT_GT(seen.without_fields, 50);
  EXPECT_GT(seen.fields_first, 50);
  EXPECT_GT(seen.escapes, 500);
  EXPECT_GT(seen.unicode, 500);
  EXPECT_GT(seen.deep, 20);
  EXPECT_GT(seen.big, 500);
  EXPECT_GT(seen.tree, 50);
}

// A single element (Google's error answers), an empty list and plain broken bodies.
TEST(QueryStreamReference, SameOutcomeForEdgeAnswers) {
  const std::string doc = R"({"document":{"name":")" + kDocs + R"(/c/a","fields":{"n":{"integerValue":"9007199254740993"}}}})";
  for (const std::string &answer :
       {std::string(R"({"error":{"code":400,"message":"Bad \"query\""}})"), std::string(R"({"error":{"code":400}})"), doc,
        std::string("[]"), std::string(" [ ] "), std::string(""), std::string("["), std::string("[" + doc + "]"),
        std::string("[" + doc + "," + doc + "]"), std::string("[" + doc + ",,]"), std::string("[" + doc + "]]"),
        std::string("[1]"), std::string("[{\"a\":1 \"b\"}]"), std::string("[{\"a\":[}]"),
        std::string("[" + doc.substr(0, doc.size() - 1) + "]"), std::string("[{}]"), std::string("[{},{\"document\":{}}]")}) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = piece; at < answer.size(); at += piece) cuts.push_back(at);
      for (const QueryBatching &batching : kBatchings) {
        EXPECT_EQ(convert<QueryAnswerWriter>(answer, cuts, batching), convert<reference::QueryAnswerWriter>(answer, cuts))
            << answer << " in pieces of " << piece << ", batches of " << batching.batch_bytes;
      }
    }
  }
}

} // namespace
} // namespace sidecar

namespace sidecar {
namespace {

// A large answer's buffer is kept for the next answer once sent: nothing of the earlier text
// may show in the next, whether it is larger or smaller.
TEST(QueryStreamReference, KeptBufferLeavesNoTraceInTheNextAnswer) {
  auto answer_of = [](int documents, const std::string &text) {
    std::string answer = "[";
    for (int i = 0; i < documents; ++i) {
      if (i) answer += ",";
      answer += R"({"document":{"name":")" + kDocs + "/c/d" + std::to_string(i) + R"(","fields":{"t":{"stringValue":")" + text +
                R"("},"n":{"integerValue":"9007199254740993"}}}})";
    }
    return answer + "]";
  };
  const std::string large = answer_of(4000, std::string(100, 'x')), small = answer_of(3, "y");
  for (const std::string *next : {&small, &large}) {
    std::string first = convert<QueryAnswerWriter>(large, {}).text;
    ASSERT_GT(first.capacity(), std::size_t{256} << 10);
    keep_answer_buffer(std::move(first));
    EXPECT_EQ(convert<QueryAnswerWriter>(*next, {}), convert<reference::QueryAnswerWriter>(*next, {}));
  }
}

} // namespace
} // namespace sidecar

namespace sidecar {
namespace {

// A large answer as Google indents it is converted on the converting threads with the sizes
// the service uses, by several requests at once: each must get the same text as the reference,
// with the big integers of every batch listed under their documents' own indices.
TEST(QueryStreamReference, LargeAnswersConvertedAtOnceInBatches) {
  std::string answer = "[";
  for (int i = 0; i < 6000; ++i) {
    if (i) answer += "\n,\r\n";
    const std::string big = "\"" + std::to_string(9007199254740993 + i) + "\"";
    answer += "{\n  \"document\": {\n    \"name\": \"" + kDocs + "/c/d" + std::to_string(i) +
              "\",\n    \"fields\": {\n      \"t\": {\n        \"stringValue\": \"" + std::string(200 + i % 300, 'x') +
              "\"\n      },\n      \"m\": {\n        \"mapValue\": {\n          \"fields\": {\n            \"n\": {\n" +
              "              \"integerValue\": " + (i % 3 ? "\"7\"" : big) + "\n            }\n          }\n        }\n      }," +
              "\n      \"l\": {\n        \"arrayValue\": {\n          \"values\": [{\n            \"integerValue\": " +
              (i % 5 ? "\"1\"" : big) + "\n          }]\n        }\n      }\n    }\n  },\n  \"readTime\": \"2024-01-01T00:00:00Z\"\n}";
  }
  answer += "\n]";
  ASSERT_GT(answer.size(), std::size_t{3} << 20);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 16384; at < answer.size(); at += 16384) cuts.push_back(at);
  const Outcome expected = convert<reference::QueryAnswerWriter>(answer, cuts);
  ASSERT_EQ(expected.status, 0);

  std::vector<Outcome> outcomes(3);
  std::vector<std::thread> requests;
  for (Outcome &outcome : outcomes) {
    requests.emplace_back([&] { outcome = convert<QueryAnswerWriter>(answer, cuts); });
  }
  for (std::thread &request : requests) request.join();
  for (const Outcome &outcome : outcomes) EXPECT_EQ(outcome, expected);
}

} // namespace
} // namespace sidecar

namespace sidecar {
namespace {

// Bytes the process has allocated and not freed, in every arena and mapping.
std::size_t allocated_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What stays allocated for later answers is bounded whatever the documents' size: after
// large answers one after another and several at once, each answer's text handed back once
// sent, as the service does.
TEST(QueryStreamMemory, WhatIsKeptBetweenAnswersStaysBoundedWhateverTheDocumentsSize) {
  for (const std::size_t text_bytes : {std::size_t{1000}, std::size_t{1000000}, std::size_t{3000000}}) {
    std::string answer = "[";
    for (std::size_t i = 0; i < 31000000 / text_bytes; ++i) {
      if (i) answer += ",";
      answer += R"({"document":{"name":")" + kDocs + "/c/d" + std::to_string(i) + R"(","fields":{"t":{"stringValue":")" +
                std::string(text_bytes, 'x') + R"("}}}})";
    }
    answer += "]";
    std::vector<std::size_t> cuts; // as libcurl hands an answer over
    for (std::size_t at = 16384; at < answer.size(); at += 16384) cuts.push_back(at);
    auto serve = [&] { keep_answer_buffer(convert<QueryAnswerWriter>(answer, cuts).text); };

    const std::size_t before = allocated_bytes();
    for (int i = 0; i < 3; ++i) serve();
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> requests;
      for (int i = 0; i < 4; ++i) requests.emplace_back(serve);
      for (std::thread &request : requests) request.join();
    }
    const std::size_t after = allocated_bytes();
    EXPECT_LE(kept_query_bytes(), kKeptQueryBytes) << text_bytes;
    // Beside what is kept, the odd small allocation (the threads' own, the log of the test).
    EXPECT_LE(after, before + kKeptQueryBytes + (std::size_t{1} << 20)) << text_bytes << "-byte texts";
  }
}

std::atomic<int> steps_before_failure{0};
void fail_on_the_chosen_step() {
  if (steps_before_failure.fetch_sub(1) == 1) throw std::bad_alloc();
}

// Out of memory while a batch is taken or handed to the converting threads: the answer ends
// with that failure (it does not wait for ever for a batch no thread has), at every such
// step in turn, and the threads serve the next answer as before.
TEST(QueryStreamBatches, AFailureToTakeOrHandOverABatchEndsTheAnswer) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no converting threads on one core";
  std::string answer = "[";
  for (int i = 0; i < 40; ++i) {
    if (i) answer += ",";
    answer += R"({"document":{"name":")" + kDocs + "/c/d" + std::to_string(i) + R"(","fields":{"n":{"integerValue":"9007199254740993"}}}})";
  }
  answer += "]";
  const Outcome expected = convert<reference::QueryAnswerWriter>(answer, {});
  int failed = 0;
  for (int step = 1;; ++step) {
    steps_before_failure = step;
    try {
      EXPECT_EQ(convert<QueryAnswerWriter>(answer, {}, QueryBatching{0, 1, fail_on_the_chosen_step}), expected);
      break;
    } catch (const std::bad_alloc &) {
      ++failed;
    }
  }
  EXPECT_GT(failed, 40) << "every batch is taken and handed over";
  EXPECT_EQ(convert<QueryAnswerWriter>(answer, {}, QueryBatching{0, 1}), expected);
}

} // namespace
} // namespace sidecar
