// Value conversion, timestamps, identifiers and the structured query, without any server.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>

#include "sidecar/api_error.hpp"
#include "sidecar/firestore.hpp"
#include "sidecar/firestore_values.hpp"
#include "sidecar/page_json.hpp"
#include "sidecar/query_stream.hpp"
#include "sidecar/url.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;
// The documents root given to every conversion. Short reference paths are joined onto it, and
// stored references under it are shown relative to it.
const std::string kDocs = "projects/p/databases/(default)/documents";

struct ValueCase {
  const char *name;
  json page;
  json firestore;
  // Only needed when the page form read back differs from the page form written, for example when
  // plain member names come back with underscores.
  json back; // null: the same as `page`
};

class ValueRoundTrip : public ::testing::TestWithParam<ValueCase> {};

// The two directions are checked separately: the page value must convert to exactly `firestore`,
// and `firestore` must read back as `back`, or as `page` when `back` is null.
TEST_P(ValueRoundTrip, ConvertsBothWays) {
  const auto &c = GetParam();
  EXPECT_EQ(to_firestore_value(c.page, kDocs), c.firestore);
  EXPECT_EQ(from_firestore_value(c.firestore, kDocs), c.back.is_null() ? c.page : c.back);
}

// Worked cases: UINT64_MAX does not fit a signed 64-bit integerValue, so it is sent as a
// doubleValue and reads back as the double 2^64. A seconds of -1 with 5 ns prints as five
// nanoseconds past the last second before the epoch, with all nine fraction digits. `path` with a
// leading slash reads back as `_path` without it. Any extra member turns a geopoint or reference
// look-alike into a plain map. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueRoundTrip,
    ::testing::Values(
        ValueCase{"int64_max", json(INT64_MAX), {{"integerValue", "9223372036854775807"}}, nullptr},
        ValueCase{"int64_min", json(INT64_MIN), {{"integerValue", "-9223372036854775808"}}, nullptr},
        ValueCase{"beyond_2_53", json(9007199254740993LL), {{"integerValue", "9007199254740993"}}, nullptr},
        ValueCase{"double", json(1.5), {{"doubleValue", 1.5}}, nullptr},
        ValueCase{"uint_beyond_int64", json(18446744073709551615ULL), {{"doubleValue", 18446744073709551615.0}},
                  json(18446744073709551615.0)},
        ValueCase{"boolean", json(true), {{"booleanValue", true}}, nullptr},
        ValueCase{"text", json("héllo"), {{"stringValue", "héllo"}}, nullptr},
        ValueCase{"timestamp", {{"_seconds", 1700000000}, {"_nanoseconds", 123456789}},
                  {{"timestampValue", "2023-11-14T22:13:20.123456789Z"}}, nullptr},
        ValueCase{"timestamp_plain_names", {{"seconds", -1}, {"nanoseconds", 5}},
                  {{"timestampValue", "1969-12-31T23:59:59.000000005Z"}}, {{"_seconds", -1}, {"_nanoseconds", 5}}},
        ValueCase{"geopoint", {{"latitude", 48.5}, {"longitude", -2.25}},
                  {{"geoPointValue", {{"latitude", 48.5}, {"longitude", -2.25}}}}, nullptr},
        ValueCase{"reference", {{"_path", "users/alice"}}, {{"referenceValue", kDocs + "/users/alice"}}, nullptr},
        // A collection may be named "projects"; only the full form names another database.
        ValueCase{"reference_into_projects", {{"_path", "projects/p1"}}, {{"referenceValue", kDocs + "/projects/p1"}}, nullptr},
        ValueCase{"reference_nested_under_projects", {{"_path", "projects/p1/databases/d1"}},
                  {{"referenceValue", kDocs + "/projects/p1/databases/d1"}}, nullptr},
        ValueCase{"reference_to_another_database", {{"_path", "projects/q/databases/other/documents/a/b"}},
                  {{"referenceValue", "projects/q/databases/other/documents/a/b"}}, nullptr},
        ValueCase{"reference_by_path", {{"path", "/users/alice"}}, {{"referenceValue", kDocs + "/users/alice"}},
                  {{"_path", "users/alice"}}},
        ValueCase{"map_with_a_path_and_more", {{"path", "a/b"}, {"x", 1}},
                  {{"mapValue", {{"fields", {{"path", {{"stringValue", "a/b"}}}, {"x", {{"integerValue", "1"}}}}}}}}, nullptr},
        ValueCase{"empty_array", json::array(), {{"arrayValue", {{"values", json::array()}}}}, nullptr},
        ValueCase{"empty_map", json::object(), {{"mapValue", {{"fields", json::object()}}}}, nullptr},
        ValueCase{"map_that_looks_like_geopoint", {{"latitude", 1}, {"longitude", 2}, {"name", "x"}},
                  {{"mapValue",
                    {{"fields",
                      {{"latitude", {{"integerValue", "1"}}},
                       {"longitude", {{"integerValue", "2"}}},
                       {"name", {{"stringValue", "x"}}}}}}}},
                  nullptr},
        ValueCase{"nested", {{"a", json::array({1, json::object({{"b", nullptr}})})}},
                  {{"mapValue",
                    {{"fields",
                      {{"a",
                        {{"arrayValue",
                          {{"values",
                            json::array({{{"integerValue", "1"}},
                                         {{"mapValue", {{"fields", {{"b", {{"nullValue", nullptr}}}}}}}}})}}}}}}}}}},
                  nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Each path is tried under both member names, and each must throw InvalidReference with status
// 400, carrying the path as given. None of these names a document: an odd number of segments, a
// bare collection, a trailing slash, an empty segment, a full form that ends at a collection, the
// root, and the empty text.
TEST(FirestoreValues, RefusesReferencesThatNameNoDocument) {
  for (const char *path : {"projects/p1/x", "users", "users/", "a//b", "projects/q/databases/d/documents/a", "/", ""}) {
    for (const char *member : {"_path", "path"}) {
      try {
        to_firestore_value({{member, path}}, kDocs);
        ADD_FAILURE() << "accepted " << path;
      } catch (const InvalidReference &e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.path(), path);
      }
    }
  }
}

// Ids Firestore keeps for itself; the near misses are ids the emulator takes.
TEST(FirestoreValues, RefusesReferencesThroughReservedIds) {
  // Refused ids include a whole "." or "..", and ids that start and end with "__" around at least
  // one character; five underscores are refused. The full form is checked the same way. The
  // message quotes the whole path as given.
  for (const char *path : {"users/..", "users/.", "users/__x__", "users/_____", "__x__/d", "./d", "a/b/../c",
                           "projects/q/databases/d/documents/a/.."}) {
    try {
      to_firestore_value({{"_path", path}}, kDocs);
      ADD_FAILURE() << "accepted " << path;
    } catch (const InvalidReference &e) {
      EXPECT_EQ(e.path(), path);
      EXPECT_EQ(e.message(), std::string("The reference does not name a document: \"") + path +
                                 "\". No id in it may be \".\" or \"..\", nor begin and end with \"__\".");
    }
  }
  // Each near miss is accepted and stored under the documents root. Four underscores are only a
  // leading and a trailing "__" with nothing between them, so they are accepted while five are
  // refused. Ids with dots next to other characters also pass.
  for (const char *id : {"...", "__", "___", "____", "__x", "x__", "_x_", ".x", "x."}) {
    EXPECT_EQ(to_firestore_value({{"_path", std::string("users/") + id}}, kDocs),
              json({{"referenceValue", kDocs + "/users/" + id}}))
        << id;
  }
}

// A value Firestore cannot hold is named by its field and its place inside maps and lists,
// both when it is new and when it is written over a stored value.
TEST(FirestoreValues, NamesARefusedValueByItsPlace) {
  // 253402300800 is one second past 253402300799, the last second the Timestamps cases below
  // accept.
  const json late = {{"_seconds", 253402300800LL}, {"_nanoseconds", 0}};
  // One nanosecond past the largest allowed value, 999999999.
  const json nanos = {{"seconds", 0}, {"nanoseconds", 1000000000}};
  // Latitude 91 is one degree past the northern limit.
  const json north = {{"latitude", 91}, {"longitude", 0}};
  const json up = {{"_path", "users/.."}};
  const std::string range = " is out of range: Firestore holds times from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z";
  const std::string nanos_range = " has nanoseconds out of range: they must be from 0 to 999999999";
  const std::string geo = " is out of range: latitude must be within [-90, 90] and longitude within [-180, 180]";
  const std::string reserved = " does not name a document: \"users/..\". No id in it may be \".\" or \"..\", nor begin and end with \"__\".";
  const json stored_map = {{"mapValue", {{"fields", {{"inner", {{"integerValue", "1"}}}}}}}};
  const json stored_list = {{"arrayValue", {{"values", json::array({{{"integerValue", "1"}}, {{"integerValue", "2"}}})}}}};
  // Each case is checked twice: once converted fresh as a whole document, and once written over
  // `stored` as the value of field `f`.
  struct Case {
    json data;
    std::string message;
    json stored; // the field `f`'s stored value, for the write over it
  } cases[] = {
      {{{"f", late}}, "The timestamp in field `f`" + range, nullptr},
      {{{"f", {{"inner", nanos}}}}, "The timestamp in field `f.inner`" + nanos_range, stored_map},
      {{{"f", json::array({1, north})}}, "The geopoint in field `f[1]`" + geo, stored_list},
      {{{"f", json::array({json::array({0, {{"m", up}}})})}}, "The reference in field `f[0][1].m`" + reserved, stored_list},
      {{{"f", {{"a b", json::array({late})}}}}, "The timestamp in field `f.a b[0]`" + range, stored_map},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.data.dump());
    try {
      // Converting the whole field map lets the error carry the full path, starting at `f`.
      to_firestore_fields(c.data, kDocs);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValue &e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.message(), c.message);
    }
    // Written over what the field holds, the stored map or list is walked the same way; the
    // save names the field itself, as here.
    try {
      // Here the value of f is converted on its own, so the error's path starts inside f.
      // inside_member("f") prepends the field name, and the message must then match the fresh
      // conversion exactly. The exception is caught by non-const reference because inside_member
      // changes it.
      to_firestore_value_over(c.data["f"], c.stored, kDocs);
      ADD_FAILURE() << "accepted over " << c.stored.dump();
    } catch (InvalidValue &e) {
      e.inside_member("f");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// The integer text JavaScript prints for a double; the values come from Node.
TEST(FirestoreValues, WritesWholeDoublesAsJavaScriptDoes) {
  // A whole double prints its shortest round-trip digits padded with zeros, so 2^60 =
  // 1152921504606846976 prints as 1152921504606847000. -0.0 prints as "0". 1e20 still prints in
  // full.
  const std::pair<double, const char *> cases[] = {
      {49.0, "49"}, {-0.0, "0"}, {9007199254740991.0, "9007199254740991"}, {9007199254740994.0, "9007199254740994"},
      {1152921504606846976.0, "1152921504606847000"}, {-1152921504606846976.0, "-1152921504606847000"},
      {1720096496789123072.0, "1720096496789123000"}, {9223372036854775808.0, "9223372036854776000"},
      {18446744073709551616.0, "18446744073709552000"}, {1e20, "100000000000000000000"}};
  for (const auto &[d, text] : cases) EXPECT_EQ(javascript_whole_number(d), std::optional<std::string>(text)) << text;
  // Fractions, infinities and NaN have no whole-number text, and neither do ±1e21, where
  // JavaScript switches to exponent notation.
  for (double d : {0.5, 1e21, -1e21, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(javascript_whole_number(d), std::nullopt) << d;
  }
}

// A zero-valued geopoint or an empty array or map may arrive as an empty object and must still
// read as its kind. Bytes are shown as their base64 text, NaN as null, and a reference outside the
// documents root keeps its full form in `_path`.
TEST(FirestoreValues, ReadsGoogleShorthands) {
  // Google leaves zero members and empty lists out of its JSON.
  EXPECT_EQ(from_firestore_value({{"geoPointValue", json::object()}}, kDocs), json({{"latitude", 0.0}, {"longitude", 0.0}}));
  EXPECT_EQ(from_firestore_value({{"arrayValue", json::object()}}, kDocs), json::array());
  EXPECT_EQ(from_firestore_value({{"mapValue", json::object()}}, kDocs), json::object());
  EXPECT_EQ(from_firestore_value({{"bytesValue", "AAEC"}}, kDocs), json("AAEC"));
  EXPECT_EQ(from_firestore_value({{"doubleValue", "NaN"}}, kDocs), json(nullptr));
  EXPECT_EQ(from_firestore_value({{"referenceValue", "projects/q/databases/(default)/documents/a/b"}}, kDocs),
            json({{"_path", "projects/q/databases/(default)/documents/a/b"}}));
}

// A pair of page values and whether same_page_value must consider them equal.
struct SameCase {
  const char *name;
  json a, b;
  bool same;
};

class SamePageValue : public ::testing::TestWithParam<SameCase> {};

// Checked in both orders, so the comparison must be symmetric.
TEST_P(SamePageValue, ComparesByValue) {
  const auto &c = GetParam();
  EXPECT_EQ(same_page_value(c.a, c.b), c.same);
  EXPECT_EQ(same_page_value(c.b, c.a), c.same);
}

// The double 2^60 equals the integer 1152921504606847000 the page shows for it, but not its own
// exact value 1152921504606846976. The double -2^63 would be shown as -9223372036854776000, so it
// differs from INT64_MIN. A value of -1 and UINT64_MAX differ even though they have the same 64
// bits. Objects compare member by member regardless of order, and lists compare element by
// element.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SamePageValue,
    ::testing::Values(SameCase{"whole_double_and_integer", json(49), json(49.0), true},
                      SameCase{"zero_and_negative_zero", json(0), json(-0.0), true},
                      SameCase{"fraction_and_integer", json(49), json(49.5), false},
                      // 2^53 + 1 has no double; the double next to it is another number.
                      SameCase{"integer_beyond_2_53_and_nearest_double", json(9007199254740993LL), json(9007199254740992.0), false},
                      // Beyond 2^53 a double equals the integer the page writes for it, not its own value.
                      SameCase{"double_2_60_as_the_page_writes_it", json(1152921504606847000ULL), json(1152921504606846976.0), true},
                      SameCase{"negative_double_2_60_as_the_page_writes_it", json(-1152921504606847000LL), json(-1152921504606846976.0), true},
                      SameCase{"double_2_60_and_its_own_value", json(1152921504606846976ULL), json(1152921504606846976.0), false},
                      SameCase{"double_2_60_and_a_typed_neighbour", json(1152921504606846977ULL), json(1152921504606846976.0), false},
                      SameCase{"double_2_63_as_the_page_writes_it", json(9223372036854776000ULL), json(9223372036854775808.0), true},
                      SameCase{"int64_min_and_its_double", json(INT64_MIN), json(-9223372036854775808.0), false},
                      SameCase{"uint64_max_and_2_64", json(18446744073709551615ULL), json(18446744073709551616.0), false},
                      SameCase{"signed_and_unsigned", json(std::int64_t{7}), json(std::uint64_t{7}), true},
                      SameCase{"negative_and_unsigned", json(std::int64_t{-1}), json(18446744073709551615ULL), false},
                      SameCase{"text_and_number", json("1"), json(1), false},
                      SameCase{"boolean_and_number", json(true), json(1), false},
                      SameCase{"null_and_null", json(nullptr), json(nullptr), true},
                      SameCase{"members_in_another_order", json::parse(R"({"a":1,"b":[2.0,{"c":null}]})"),
                               json::parse(R"({"b":[2,{"c":null}],"a":1.0})"), true},
                      SameCase{"extra_member", json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":2})"), false},
                      SameCase{"longer_list", json::parse("[1,2]"), json::parse("[1,2,3]"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// A field's stored Firestore value, the value the page sends back, and the Firestore value the
// write must produce.
struct OverCase {
  const char *name;
  // With null, nothing is stored, so the page value converts as if new.
  json stored; // Firestore form; null for a field that is not stored
  json page;
  json expected; // Firestore form
};

class WriteOverStored : public ::testing::TestWithParam<OverCase> {};

// The page's value decides the content; the stored value decides the kind wherever the page could
// not have shown that kind.
TEST_P(WriteOverStored, KeepsWhatThePageDidNotChange) {
  const auto &c = GetParam();
  // Texts, so that a double and an integer of the same value differ.
  EXPECT_EQ(to_firestore_value_over(c.page, c.stored, kDocs).dump(), c.expected.dump());
}

// Raw text keeps a literal like 49.0 or -0.0 a JSON float after parsing, so stored doubles stay
// doubles in the cases below.
json fs(const char *text) { return json::parse(text); }

// For example, 49 sent back over a stored 49.0 keeps doubleValue 49.0. 50 over a double becomes
// doubleValue 50.0. 9007199254740993 has no double, so it becomes an integer. A null sent back
// over NaN or -Infinity keeps the stored value, while 3 over NaN becomes 3.0. In
// list_first_element_removed, stored [bytes, NaN, 1, 49.0, -0.0] against page [null, 1, 49, 0]
// drops the bytes and every remaining element keeps its stored kind. With duplicates [1.0, int 1,
// 1.0] and page [1, 1], the first two are kept.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteOverStored,
    ::testing::Values(
        OverCase{"bytes_sent_back_as_text", fs(R"({"bytesValue":"SGVsbG8="})"), json("SGVsbG8="), fs(R"({"bytesValue":"SGVsbG8="})")},
        OverCase{"bytes_replaced_by_other_text", fs(R"({"bytesValue":"SGVsbG8="})"), json("hi"), fs(R"({"stringValue":"hi"})")},
        OverCase{"whole_double_sent_as_integer", fs(R"({"doubleValue":49.0})"), json(49), fs(R"({"doubleValue":49.0})")},
        OverCase{"double_edited_to_whole_number", fs(R"({"doubleValue":49.0})"), json(50), fs(R"({"doubleValue":50.0})")},
        OverCase{"double_edited_past_2_53", fs(R"({"doubleValue":1.5})"), json(9007199254740993LL),
                 fs(R"({"integerValue":"9007199254740993"})")},
        OverCase{"nan_shown_as_null", fs(R"({"doubleValue":"NaN"})"), json(nullptr), fs(R"({"doubleValue":"NaN"})")},
        OverCase{"infinity_shown_as_null", fs(R"({"doubleValue":"-Infinity"})"), json(nullptr), fs(R"({"doubleValue":"-Infinity"})")},
        OverCase{"nan_edited", fs(R"({"doubleValue":"NaN"})"), json(3), fs(R"({"doubleValue":3.0})")},
        OverCase{"negative_zero_sent_as_zero", fs(R"({"doubleValue":-0.0})"), json(0), fs(R"({"doubleValue":-0.0})")},
        OverCase{"integer_stays_integer", fs(R"({"integerValue":"9223372036854775807"})"), json(INT64_MAX),
                 fs(R"({"integerValue":"9223372036854775807"})")},
        OverCase{"integer_edited", fs(R"({"integerValue":"3"})"), json(4), fs(R"({"integerValue":"4"})")},
        OverCase{"timestamp_text_kept", fs(R"({"timestampValue":"2024-07-04T12:34:56.789123Z"})"),
                 json({{"_seconds", 1720096496}, {"_nanoseconds", 789123000}}), fs(R"({"timestampValue":"2024-07-04T12:34:56.789123Z"})")},
        OverCase{"geopoint_at_zero", fs(R"({"geoPointValue":{}})"), json({{"latitude", 0}, {"longitude", 0}}), fs(R"({"geoPointValue":{}})")},
        OverCase{"reference_kept", fs(R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})"), json({{"_path", "a/b"}}),
                 fs(R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})")},
        // Sent back whole, a map that looks like a timestamp stays a map.
        OverCase{"map_shaped_like_a_timestamp", fs(R"({"mapValue":{"fields":{"_seconds":{"integerValue":"1"},"_nanoseconds":{"integerValue":"2"}}}})"),
                 json({{"_seconds", 1}, {"_nanoseconds", 2}}),
                 fs(R"({"mapValue":{"fields":{"_seconds":{"integerValue":"1"},"_nanoseconds":{"integerValue":"2"}}}})")},
        OverCase{"map_with_one_member_edited",
                 fs(R"({"mapValue":{"fields":{"b":{"bytesValue":"AAE="},"d":{"doubleValue":2.0},"n":{"doubleValue":"Infinity"},"s":{"stringValue":"x"}}}})"),
                 json({{"b", "AAE="}, {"d", 2}, {"n", nullptr}, {"s", "y"}, {"new", 1}}),
                 fs(R"({"mapValue":{"fields":{"b":{"bytesValue":"AAE="},"d":{"doubleValue":2.0},"n":{"doubleValue":"Infinity"},"new":{"integerValue":"1"},"s":{"stringValue":"y"}}}})")},
        OverCase{"list_with_one_element_edited_and_one_added",
                 fs(R"({"arrayValue":{"values":[{"bytesValue":"AAE="},{"doubleValue":2.0},{"doubleValue":"NaN"}]}})"),
                 json::array({"AAE=", 2, 7, {{"deep", json::array({1.5})}}}),
                 fs(R"({"arrayValue":{"values":[{"bytesValue":"AAE="},{"doubleValue":2.0},{"doubleValue":7.0},{"mapValue":{"fields":{"deep":{"arrayValue":{"values":[{"doubleValue":1.5}]}}}}}]}})")},
        // Elements are matched by value before position, so one removed or inserted element
        // shifts no other onto its neighbour's kind.
        OverCase{"list_first_element_removed",
                 fs(R"({"arrayValue":{"values":[{"bytesValue":"AAE="},{"doubleValue":"NaN"},{"integerValue":"1"},{"doubleValue":49.0},{"doubleValue":-0.0}]}})"),
                 json::array({nullptr, 1, 49, 0}),
                 fs(R"({"arrayValue":{"values":[{"doubleValue":"NaN"},{"integerValue":"1"},{"doubleValue":49.0},{"doubleValue":-0.0}]}})")},
        OverCase{"list_element_prepended", fs(R"({"arrayValue":{"values":[{"doubleValue":-0.0},{"bytesValue":"AAE="}]}})"),
                 json::array({"new", 0, "AAE="}),
                 fs(R"({"arrayValue":{"values":[{"stringValue":"new"},{"doubleValue":-0.0},{"bytesValue":"AAE="}]}})")},
        OverCase{"list_reordered_and_one_edited",
                 fs(R"({"arrayValue":{"values":[{"bytesValue":"AAE="},{"doubleValue":2.0},{"doubleValue":1.5}]}})"),
                 json::array({2, "AAE=", 7}),
                 fs(R"({"arrayValue":{"values":[{"doubleValue":2.0},{"bytesValue":"AAE="},{"doubleValue":7.0}]}})")},
        OverCase{"list_with_duplicates_one_removed",
                 fs(R"({"arrayValue":{"values":[{"doubleValue":1.0},{"integerValue":"1"},{"doubleValue":1.0}]}})"),
                 json::array({1, 1}), fs(R"({"arrayValue":{"values":[{"doubleValue":1.0},{"integerValue":"1"}]}})")},
        // A stored map keeps being a map when edited, whatever its members are called.
        OverCase{"map_shaped_like_a_geopoint_edited",
                 fs(R"({"mapValue":{"fields":{"latitude":{"doubleValue":1.5},"longitude":{"integerValue":"2"}}}})"),
                 json({{"latitude", 1.5}, {"longitude", 3}}),
                 fs(R"({"mapValue":{"fields":{"latitude":{"doubleValue":1.5},"longitude":{"integerValue":"3"}}}})")},
        OverCase{"map_shaped_like_a_timestamp_edited",
                 fs(R"({"mapValue":{"fields":{"_seconds":{"integerValue":"1"},"_nanoseconds":{"integerValue":"2"}}}})"),
                 json({{"_seconds", 5}, {"_nanoseconds", 2}}),
                 fs(R"({"mapValue":{"fields":{"_nanoseconds":{"integerValue":"2"},"_seconds":{"integerValue":"5"}}}})")},
        OverCase{"map_shaped_like_a_reference_edited", fs(R"({"mapValue":{"fields":{"_path":{"stringValue":"a/b"}}}})"),
                 json({{"_path", "a/c"}}), fs(R"({"mapValue":{"fields":{"_path":{"stringValue":"a/c"}}}})")},
        OverCase{"map_in_a_list_shaped_like_a_geopoint_edited",
                 fs(R"({"arrayValue":{"values":[{"mapValue":{"fields":{"latitude":{"integerValue":"1"},"longitude":{"integerValue":"2"}}}}]}})"),
                 json::array({{{"latitude", 1}, {"longitude", 4}}}),
                 fs(R"({"arrayValue":{"values":[{"mapValue":{"fields":{"latitude":{"integerValue":"1"},"longitude":{"integerValue":"4"}}}}]}})")},
        // The page's forms still make new values, and edited values of those kinds.
        OverCase{"geopoint_edited", fs(R"({"geoPointValue":{"latitude":1.0,"longitude":2.0}})"), json({{"latitude", 1}, {"longitude", 3}}),
                 fs(R"({"geoPointValue":{"latitude":1.0,"longitude":3.0}})")},
        OverCase{"text_replaced_by_a_geopoint", fs(R"({"stringValue":"x"})"), json({{"latitude", 1}, {"longitude", 3}}),
                 fs(R"({"geoPointValue":{"latitude":1.0,"longitude":3.0}})")},
        OverCase{"new_element_shaped_like_a_timestamp", fs(R"({"arrayValue":{"values":[{"stringValue":"x"}]}})"),
                 json::array({"x", {{"_seconds", 0}, {"_nanoseconds", 0}}}),
                 fs(R"({"arrayValue":{"values":[{"stringValue":"x"},{"timestampValue":"1970-01-01T00:00:00Z"}]}})")},
        OverCase{"kind_changed_by_the_user", fs(R"({"stringValue":"49"})"), json(49), fs(R"({"integerValue":"49"})")},
        OverCase{"nothing_stored", json(), json(49), fs(R"({"integerValue":"49"})")},
        OverCase{"big_double_sent_back", fs(R"({"doubleValue":1152921504606846976.0})"), json(1152921504606847000ULL),
                 fs(R"({"doubleValue":1152921504606846976.0})")},
        OverCase{"big_double_in_a_list_next_to_a_removed_element",
                 fs(R"({"arrayValue":{"values":[{"stringValue":"x"},{"doubleValue":1152921504606846976.0},{"doubleValue":1720096496789123072.0}]}})"),
                 json::array({1720096496789123000ULL, 1152921504606847000ULL}),
                 fs(R"({"arrayValue":{"values":[{"doubleValue":1720096496789123072.0},{"doubleValue":1152921504606846976.0}]}})")},
        OverCase{"big_double_in_a_map", fs(R"({"mapValue":{"fields":{"d":{"doubleValue":1152921504606846976.0},"s":{"stringValue":"x"}}}})"),
                 json({{"d", 1152921504606847000ULL}, {"s", "y"}}),
                 fs(R"({"mapValue":{"fields":{"d":{"doubleValue":1152921504606846976.0},"s":{"stringValue":"y"}}}})")},
        OverCase{"integer_typed_over_a_big_double", fs(R"({"doubleValue":1152921504606846976.0})"), json(1152921504606846977ULL),
                 fs(R"({"integerValue":"1152921504606846977"})")}),
    [](const auto &info) { return std::string(info.param.name); });

// Seconds since the epoch, nanoseconds within the second, and the text for both.
struct TimestampCase {
  std::int64_t seconds;
  std::int32_t nanos;
  const char *text;
};

class Timestamps : public ::testing::TestWithParam<TimestampCase> {};

// Each case is formatted and then parsed back, so the two functions must be exact inverses on
// these values.
TEST_P(Timestamps, FormatAndParse) {
  const auto &c = GetParam();
  EXPECT_EQ(format_timestamp(c.seconds, c.nanos), c.text);
  std::int64_t s = 0;
  std::int32_t n = 0;
  parse_timestamp(c.text, s, n);
  EXPECT_EQ(s, c.seconds);
  EXPECT_EQ(n, c.nanos);
}

// A zero fraction is left out entirely, and any other fraction is printed with nine digits, as in
// -1 s with 500000000 ns. The first and last cases are the range limits, -62135596800 and
// 253402300799 with 999999999 ns. 951782400 is a leap day.
INSTANTIATE_TEST_SUITE_P(Range, Timestamps,
                         ::testing::Values(TimestampCase{0, 0, "1970-01-01T00:00:00Z"},
                                           TimestampCase{-1, 500000000, "1969-12-31T23:59:59.500000000Z"},
                                           TimestampCase{951782400, 0, "2000-02-29T00:00:00Z"},
                                           TimestampCase{-62135596800, 0, "0001-01-01T00:00:00Z"},
                                           TimestampCase{253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"}));

// 02:00 at +02:00 is midnight UTC, 1704067200 seconds; the six fraction digits 123456 are scaled
// to 123456000 ns. Refused are a bare date, month 13, a time without a zone, a dot without digits,
// and text that is no timestamp at all.
TEST(Timestamps, ParsesFractionsAndOffsets) {
  std::int64_t s = 0;
  std::int32_t n = 0;
  parse_timestamp("2024-01-01T02:00:00.123456+02:00", s, n);
  EXPECT_EQ(s, 1704067200);
  EXPECT_EQ(n, 123456000);
  for (const char *bad : {"2024-01-01", "2024-13-01T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z", "x"}) {
    EXPECT_THROW(parse_timestamp(bad, s, n), ApiError) << bad;
  }
  // Conversion applies the same limits: 1000000000 ns is one past the maximum, and 253402300800 s
  // is one second past the range.
  EXPECT_THROW(to_firestore_value({{"_seconds", 0}, {"_nanoseconds", 1000000000}}, kDocs), ApiError);
  EXPECT_THROW(to_firestore_value({{"_seconds", 253402300800}, {"_nanoseconds", 0}}, kDocs), ApiError);
}

// Space, ?, #, % and / are escaped, é becomes its two UTF-8 bytes, and ~ is left alone. A
// truncated escape or non-hex digits throw.
TEST(Identifiers, EncodeAsOneSegmentAndRefuseTraversal) {
  EXPECT_EQ(encode_component("a b?#%/é~"), "a%20b%3F%23%25%2F%C3%A9~");
  EXPECT_EQ(decode_component("a%20b%3F%23%25%2F%C3%A9"), "a b?#%/é");
  EXPECT_THROW(decode_component("bad%2"), ApiError);
  EXPECT_THROW(decode_component("bad%zz"), ApiError);
  // Empty, ".", ".." and anything containing a slash are refused with 400. "..." is returned
  // unchanged.
  for (const char *bad : {"", ".", "..", "a/b"}) {
    try {
      checked_segment(bad, "Document id");
      ADD_FAILURE() << "accepted " << bad;
    } catch (const ApiError &e) {
      EXPECT_EQ(e.status(), 400);
    }
  }
  EXPECT_EQ(checked_segment("...", "id"), "...");
  // Ids go into JSON bodies too: refused are exactly the texts the JSON writer cannot write.
  // Each length at its edges, and overlong forms, surrogates, code points beyond U+10FFFF,
  // sequences cut short and stray continuation bytes.
  for (const std::string id : {"\x7f", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                               "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xC0\xAF", "\xC1\xBF",
                               "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                               "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xC3", "\xE2\x82", "\xE2\x28\xA1", "ok\xF0\x9F\x98"}) {
    // Whether nlohmann's dump, with its default error handling, can write the id; it throws on
    // invalid UTF-8.
    bool writable = true;
    try {
      (void)json(id).dump();
    } catch (const json::exception &) {
      writable = false;
    }
    // Stays empty when checked_segment accepts the id, so the expectation below requires
    // acceptance exactly when the text can be written.
    std::string refused;
    try {
      checked_segment(id, "Document id");
    } catch (const ApiError &e) {
      EXPECT_EQ(e.status(), 400);
      refused = e.what();
    }
    // The failure message shows the id percent-encoded, because its raw bytes may not print.
    EXPECT_EQ(refused, writable ? "" : "Document id must be valid UTF-8") << encode_component(id);
  }
  // The path is split on raw slashes before each segment is decoded, so "a%2Fb" stays one segment
  // "a/b", and the query after "?" is dropped.
  EXPECT_EQ(split_path("/documents/a%2Fb/c%3Fd?x=1"), (std::vector<std::string>{"documents", "a/b", "c?d"}));
}

TEST(DocumentIds, TwentyCharactersCoveringTheWholeAlphabet) {
  std::set<std::string> ids;
  std::set<char> seen;
  // 2000 ids of 20 characters give 40000 draws, enough that all 62 letters and digits should
  // appear, and distinct ids are expected.
  for (int i = 0; i < 2000; ++i) {
    std::string id = firestore::generate_document_id();
    ASSERT_EQ(id.size(), 20u);
    for (char c : id) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
      seen.insert(c);
    }
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(seen.size(), 62u);
}

// A page operator, the Firestore operator it must become, and a value of the form that operator
// takes.
struct OperatorCase {
  const char *page;
  const char *google;
  json value;
};

class Operators : public ::testing::TestWithParam<OperatorCase> {};

// A single condition becomes a plain fieldFilter, not a composite, and its value is converted
// exactly as to_firestore_value converts it.
TEST_P(Operators, MapToFirestoreNames) {
  const auto &c = GetParam();
  json q = firestore::structured_query(
      "c", {{"conditions", json::array({{{"field", "score"}, {"operator", c.page}, {"value", c.value}}})}}, kDocs, true);
  EXPECT_EQ(q["where"]["fieldFilter"]["op"], c.google);
  EXPECT_EQ(q["where"]["fieldFilter"]["field"]["fieldPath"], "score");
  EXPECT_EQ(q["where"]["fieldFilter"]["value"], to_firestore_value(c.value, kDocs));
}

// "in", "not-in" and "array-contains-any" take lists; every other operator takes a single value.
INSTANTIATE_TEST_SUITE_P(
    All, Operators,
    ::testing::Values(OperatorCase{"==", "EQUAL", 1}, OperatorCase{"!=", "NOT_EQUAL", 1}, OperatorCase{"<", "LESS_THAN", 1},
                      OperatorCase{"<=", "LESS_THAN_OR_EQUAL", 1}, OperatorCase{">", "GREATER_THAN", 1},
                      OperatorCase{">=", "GREATER_THAN_OR_EQUAL", 1}, OperatorCase{"array-contains", "ARRAY_CONTAINS", 1},
                      OperatorCase{"in", "IN", json::array({1, 2})}, OperatorCase{"not-in", "NOT_IN", json::array({1})},
                      OperatorCase{"array-contains-any", "ARRAY_CONTAINS_ANY", json::array({"a"})}));

// Two conditions are joined by an AND compositeFilter. `== null` becomes a unaryFilter with
// IS_NULL. The path "a b.c" has its first segment, which contains a space, quoted in backquotes.
// "desc" becomes DESCENDING, and a single orderBy object is wrapped in a list.
TEST(StructuredQuery, BuildsFilterOrderAndLimit) {
  json q = firestore::structured_query(
      "users",
      {{"conditions", json::array({{{"field", "a b.c"}, {"operator", "=="}, {"value", nullptr}},
                                   {{"field", "age"}, {"operator", ">"}, {"value", 3}}})},
       {"orderBy", {{"field", "age"}, {"direction", "desc"}}},
       {"limit", 7}},
      kDocs, true);
  EXPECT_EQ(q["from"], json::array({{{"collectionId", "users"}}}));
  EXPECT_EQ(q["where"]["compositeFilter"]["op"], "AND");
  EXPECT_EQ(q["where"]["compositeFilter"]["filters"][0],
            json({{"unaryFilter", {{"op", "IS_NULL"}, {"field", {{"fieldPath", "`a b`.c"}}}}}}));
  EXPECT_EQ(q["orderBy"], json::array({{{"field", {{"fieldPath", "age"}}}, {"direction", "DESCENDING"}}}));
  EXPECT_EQ(q["limit"], 7);

  // With no conditions, order or limit, none of the three members is added to the query.
  json plain = firestore::structured_query("users", {{"conditions", json::array()}}, kDocs, true);
  EXPECT_FALSE(plain.contains("where"));
  EXPECT_FALSE(plain.contains("limit"));
  EXPECT_FALSE(plain.contains("orderBy"));
}

// The page shows a whole double beyond 2^53 by its shortest digits padded with zeros, so an
// integer typed in those digits looks for that double too; any other integer stays itself.
struct ShownDoubleCase {
  // Name, page operator, typed value, and the filter expected in `where`.
  const char *name, *page;
  json value;
  json where; // the filter sent
};

class ShownDoubles : public ::testing::TestWithParam<ShownDoubleCase> {};

// Built with the last argument false, unlike the Operators cases.
TEST_P(ShownDoubles, AreLookedForBesideTheIntegerTyped) {
  const auto &c = GetParam();
  json q = firestore::structured_query(
      "c", {{"conditions", json::array({{{"field", "g"}, {"operator", c.page}, {"value", c.value}}})}}, kDocs, false);
  EXPECT_EQ(q["where"], c.where);
}

// Builds the fieldFilter on field `g` that the cases expect.
json field_filter(const char *op, json value) {
  return {{"fieldFilter", {{"field", {{"fieldPath", "g"}}}, {"op", op}, {"value", std::move(value)}}}};
}
json int_value(const char *digits) { return {{"integerValue", digits}}; }
json double_value(double d) { return {{"doubleValue", d}}; }
json list_value(std::vector<json> values) { return {{"arrayValue", {{"values", std::move(values)}}}}; }

// kTwo60 lies 24 below kShown60, while kNs lies 72 above kShownNs, so the cases cover a double on
// each side of its digits.
constexpr std::int64_t kShown60 = 1152921504606847000;   // the double 2^60 as the page shows it
constexpr double kTwo60 = 1152921504606846976.0;         // 2^60, below those digits
constexpr std::int64_t kShownNs = 1720096496789123000;   // the double 1720096496789123072 as shown
constexpr double kNs = 1720096496789123072.0;            // above its digits

// Equality becomes IN over the integer and the double, != becomes NOT_IN, and array-contains
// becomes ARRAY_CONTAINS_ANY. In a list, the double follows its integer. For a range, >= and <=
// take the bound that includes both numbers and > and < the one that excludes both. So with kTwo60
// below kShown60, >= and < use the double while <= and > use the integer, and for negatives the
// sides swap.
INSTANTIATE_TEST_SUITE_P(
    All, ShownDoubles,
    ::testing::Values(
        ShownDoubleCase{"eq", "==", kShown60, field_filter("IN", list_value({int_value("1152921504606847000"), double_value(kTwo60)}))},
        ShownDoubleCase{"eq_negative", "==", -kShown60,
                        field_filter("IN", list_value({int_value("-1152921504606847000"), double_value(-kTwo60)}))},
        ShownDoubleCase{"ne", "!=", kShown60, field_filter("NOT_IN", list_value({int_value("1152921504606847000"), double_value(kTwo60)}))},
        ShownDoubleCase{"array_contains", "array-contains", kShown60,
                        field_filter("ARRAY_CONTAINS_ANY", list_value({int_value("1152921504606847000"), double_value(kTwo60)}))},
        ShownDoubleCase{"in", "in", json::array({1, kShown60}),
                        field_filter("IN", list_value({int_value("1"), int_value("1152921504606847000"), double_value(kTwo60)}))},
        ShownDoubleCase{"not_in", "not-in", json::array({kShownNs}),
                        field_filter("NOT_IN", list_value({int_value("1720096496789123000"), double_value(kNs)}))},
        ShownDoubleCase{"any", "array-contains-any", json::array({-kShown60}),
                        field_filter("ARRAY_CONTAINS_ANY", list_value({int_value("-1152921504606847000"), double_value(-kTwo60)}))},
        // Ranges reach past the smaller or the larger of the two, wherever the double lies.
        ShownDoubleCase{"ge_double_below", ">=", kShown60, field_filter("GREATER_THAN_OR_EQUAL", double_value(kTwo60))},
        ShownDoubleCase{"lt_double_below", "<", kShown60, field_filter("LESS_THAN", double_value(kTwo60))},
        ShownDoubleCase{"le_double_below", "<=", kShown60, field_filter("LESS_THAN_OR_EQUAL", int_value("1152921504606847000"))},
        ShownDoubleCase{"gt_double_below", ">", kShown60, field_filter("GREATER_THAN", int_value("1152921504606847000"))},
        ShownDoubleCase{"ge_double_above", ">=", kShownNs, field_filter("GREATER_THAN_OR_EQUAL", int_value("1720096496789123000"))},
        ShownDoubleCase{"le_double_above", "<=", kShownNs, field_filter("LESS_THAN_OR_EQUAL", double_value(kNs))},
        ShownDoubleCase{"ge_negative", ">=", -kShown60, field_filter("GREATER_THAN_OR_EQUAL", int_value("-1152921504606847000"))},
        ShownDoubleCase{"gt_negative", ">", -kShown60, field_filter("GREATER_THAN", double_value(-kTwo60))},
        // The double's own value, digits no double is shown with, and every integer up to
        // 2^53 (a double's shortest digits there are its value) stay plain integers.
        ShownDoubleCase{"exact_value", "==", 1152921504606846976LL, field_filter("EQUAL", int_value("1152921504606846976"))},
        ShownDoubleCase{"not_shortest", "==", 1152921504606846977LL, field_filter("EQUAL", int_value("1152921504606846977"))},
        ShownDoubleCase{"not_shortest_zeros", ">=", 1152921504606846900LL,
                        field_filter("GREATER_THAN_OR_EQUAL", int_value("1152921504606846900"))},
        ShownDoubleCase{"two53", "==", 9007199254740992LL, field_filter("EQUAL", int_value("9007199254740992"))},
        ShownDoubleCase{"minus_two53", "==", -9007199254740992LL, field_filter("EQUAL", int_value("-9007199254740992"))},
        ShownDoubleCase{"above_two53", "==", 9007199254740993LL, field_filter("EQUAL", int_value("9007199254740993"))},
        // 10^17 is a double exactly: one number to Firestore.
        ShownDoubleCase{"exact_double", "==", 100000000000000000LL, field_filter("EQUAL", int_value("100000000000000000"))},
        ShownDoubleCase{"in_plain", "in", json::array({9007199254740993LL, 2.5}),
                        field_filter("IN", list_value({int_value("9007199254740993"), double_value(2.5)}))}),
    [](const auto &info) { return std::string(info.param.name); });

// What the doubles would make Firestore refuse, while the conditions as typed would run, is
// refused naming the condition; what Firestore refuses anyway is left to its own answer.
TEST(StructuredQuery, ShownDoublesThatFirestoreCannotLookForAreRefusedByName) {
  // Builds one page condition from a field, an operator and a value.
  auto c = [](const char *field, const char *op, json value) {
    return json{{"field", field}, {"operator", op}, {"value", std::move(value)}};
  };
  json sixteen = json::array(), sixteen_plain = json::array();
  for (int i = 0; i < 16; ++i) {
    sixteen.push_back(kShown60 + i * 1000000000LL); // each the digits of a double
    sixteen_plain.push_back(i);
  }
  // Fifteen values each matching two numbers give 30 entries, exactly Firestore's limit, so this
  // query must still be built.
  json fifteen = sixteen;
  fifteen.erase(15);
  ASSERT_EQ(firestore::structured_query("c", {{"conditions", json::array({c("g", "in", fifteen)})}}, kDocs, false)["where"]
                ["fieldFilter"]["value"]["arrayValue"]["values"].size(),
            30u);
  // The refused cases are the ones where the doubled values turn == into IN, != into NOT_IN, or
  // array-contains into ARRAY_CONTAINS_ANY, and so clash with another list condition, or push the
  // values or combinations past Firestore's limits. In the fourth case, sixteen values give 32
  // entries. In the fifth, 16 'in' values times 2 numbers give 32 combinations.
  const struct {
    json conditions;
    const char *message; // empty: built, for Firestore to answer
  } cases[] = {
      {json::array({c("g", "==", kShown60), c("s", "not-in", json::array({"z"}))}),
       "`g` == 1152921504606847000 has to match two numbers, this integer and the double 1152921504606846976 that is "
       "shown with the same digits, and Firestore cannot combine that with the 'not-in' condition on `s`. Remove one of "
       "the two conditions."},
      {json::array({c("s", "in", json::array({"x"})), c("g", "!=", kShown60)}),
       "`g` != 1152921504606847000 has to exclude two numbers, this integer and the double 1152921504606846976 that is "
       "shown with the same digits, and Firestore cannot combine that with the 'in' condition on `s`. Remove one of the "
       "two conditions."},
      {json::array({c("a", "array-contains", kShown60), c("g", "!=", kShown60)}),
       "`a` array-contains 1152921504606847000 has to match two numbers, this integer and the double 1152921504606846976 "
       "that is shown with the same digits, and Firestore cannot combine that with the '!=' condition on `g`. Remove one "
       "of the two conditions."},
      {json::array({c("g", "in", sixteen)}),
       "The value 1152921504606847000 of the 'in' condition on `g` has to match two numbers, this integer and the double "
       "1152921504606846976 that is shown with the same digits, and with it the query asks for more values than Firestore "
       "takes (at most 30 in an 'in' or 'array-contains-any' list, 10 in a 'not-in' list and 30 combinations of these in "
       "one query). Use fewer values."},
      {json::array({c("h", "in", sixteen_plain), c("g", "==", -kShown60)}),
       "`g` == -1152921504606847000 has to match two numbers, this integer and the double -1152921504606846976 that is "
       "shown with the same digits, and with it the query asks for more values than Firestore takes (at most 30 in an "
       "'in' or 'array-contains-any' list, 10 in a 'not-in' list and 30 combinations of these in one query). Use fewer "
       "values."},
      // Refused by Firestore as typed, or within its limits with the doubles.
      {json::array({c("g", "not-in", json::array({kShown60})), c("s", "in", json::array({"x"}))}), ""},
      {json::array({c("g", "==", kShown60), c("s", "!=", "z"), c("h", "in", json::array({1, 2, 3}))}), ""},
      {json::array({c("h", "in", sixteen_plain), c("g", ">=", kShown60)}), ""},
  };
  // An empty message means the query must be built; EXPECT_STREQ then fails only if a message was
  // expected. Otherwise the error must be a 400 with exactly the expected text.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.conditions.dump());
    try {
      firestore::structured_query("c", {{"conditions", k.conditions}}, kDocs, false);
      EXPECT_STREQ(k.message, "");
    } catch (const ApiError &e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(e.what(), std::string(k.message));
    }
  }
}

// Refused here are an "in" whose value is text and not a list, an unknown operator, an empty
// field, conditions given as text, a negative limit, a fractional limit, and an unknown direction.
TEST(StructuredQuery, RefusesWhatCannotBeAsked) {
  const json bad[] = {
      {{"conditions", json::array({{{"field", "a"}, {"operator", "in"}, {"value", "[1,"}}})}},
      {{"conditions", json::array({{{"field", "a"}, {"operator", "like"}, {"value", 1}}})}},
      {{"conditions", json::array({{{"field", ""}, {"operator", "=="}, {"value", 1}}})}},
      {{"conditions", "a == 1"}},
      {{"limit", -1}},
      {{"limit", 2.5}},
      {{"orderBy", {{"field", "a"}, {"direction", "up"}}}},
  };
  for (const auto &options : bad) {
    EXPECT_THROW(firestore::structured_query("c", options, kDocs, true), ApiError) << options.dump();
  }
}

} // namespace
} // namespace sidecar

namespace sidecar {
namespace {

// An answer tree and the exact text page_json_text must write for it.
struct PageTextCase {
  const char *name;
  json answer;
  const char *text;
};

class PageText : public ::testing::TestWithParam<PageTextCase> {};

// Only integers the page's reader would round become texts, and each is listed exactly once.
TEST_P(PageText, WritesBigIntegersAsListedTexts) { EXPECT_EQ(page_json_text(GetParam().answer), GetParam().text); }

// ±(2^53−1) stay numbers, while ±2^53 become texts, because the page's reader would round them.
// Members come out in sorted order, with `bigIntegers` last. Paths give member names as strings
// and list positions as numbers, with odd names escaped as in any JSON text. A number-like text is
// not listed, and with nothing to list the member is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageText,
    ::testing::Values(
        PageTextCase{"edges", {{"a", 9007199254740991LL}, {"b", -9007199254740991LL}, {"c", 9007199254740992LL}, {"d", -9007199254740992LL}},
                     R"({"a":9007199254740991,"b":-9007199254740991,"c":"9007199254740992","d":"-9007199254740992","bigIntegers":[["c"],["d"]]})"},
        PageTextCase{"sixty_four_bits", {{"max", INT64_MAX}, {"min", INT64_MIN}, {"u", UINT64_MAX}},
                     R"({"max":"9223372036854775807","min":"-9223372036854775808","u":"18446744073709551615","bigIntegers":[["max"],["min"],["u"]]})"},
        PageTextCase{"nested_and_odd_names",
                     {{"documents", json::array({{{"data", {{"l", json::array({1, 9007199254740993LL})}, {"q\"x", {{"n", -9007199254740993LL}}}}}}})}},
                     R"({"documents":[{"data":{"l":[1,"9007199254740993"],"q\"x":{"n":"-9007199254740993"}}}],"bigIntegers":[["documents",0,"data","l",1],["documents",0,"data","q\"x","n"]]})"},
        PageTextCase{"look_alike_text_and_no_big_integer", {{"s", "9007199254740993"}, {"f", 2.5}, {"n", nullptr}},
                     R"({"f":2.5,"n":null,"s":"9007199254740993"})"}),
    [](const auto &info) { return std::string(info.param.name); });

// A runQuery answer holding every value kind, big integers in maps and lists among them.
json every_kind_answer(json &fields) {
  // The data covers the int64 limits, the edges around 2^53, a control character and non-ASCII
  // text, and a big integer nested in a map inside a list.
  json data = {{"i", INT64_MIN}, {"big", 9007199254740993LL}, {"safe", -9007199254740991LL}, {"d", 0.1}, {"whole_double", 2.0},
               {"b", true}, {"n", nullptr}, {"s", "quote\" back\\ nl\n tab\t ctl\x01 ünï"}, {"looks", "9007199254740993"},
               {"t", {{"_seconds", -5}, {"_nanoseconds", 7}}}, {"g", {{"latitude", 0.0}, {"longitude", 12.5}}}, {"r", {{"_path", "a/b"}}},
               {"deep", {{"list", json::array({1, json::object(), {{"m", json::array({INT64_MAX})}}})}, {"empty", json::object()}}}};
  // The fields are converted with the tree code. Then forms are added that only Firestore writes:
  // bytes, NaN, an empty geopoint and an arrayValue with no `values`.
  fields = to_firestore_fields(data, kDocs)["fields"];
  fields["bytes"] = {{"bytesValue", "AAEC"}};
  fields["nan"] = {{"doubleValue", "NaN"}};
  fields["zero_geo"] = {{"geoPointValue", json::object()}};
  fields["bare_array"] = {{"arrayValue", json::object()}};
  // The first element has no document and must be skipped. The others are a full document, one
  // without fields and one with a non-ASCII name. `fields` is passed back so the test can build
  // its expectation from the same values.
  return json::array({{{"readTime", "2024-01-01T00:00:00Z"}},
                      {{"document", {{"fields", fields}, {"name", kDocs + "/c/first doc"}, {"createTime", "x"}}}, {"readTime", "y"}},
                      {{"document", {{"name", kDocs + "/c/no-fields"}}}, {"skippedResults", 1}},
                      {{"document", {{"name", kDocs + "/c/\u00fc"}, {"fields", {{"big", {{"integerValue", "-9007199254740993"}}}}}}}}});
}

// The converter must say exactly what the tree conversion and the page writer say, however
// the answer is cut into pieces on its way in.
TEST(QueryStream, MatchesTheTreeConversionInAnyPieces) {
  json fields;
  const std::string answer = every_kind_answer(fields).dump();
  // The expectation comes from the tree conversion, not from hand-written values, so the streaming
  // converter is held to exactly what from_firestore_fields gives.
  json expected = {{"documents", json::array({{{"documentId", "first doc"}, {"data", from_firestore_fields(fields, kDocs)}},
                                              {{"documentId", "no-fields"}, {"data", json::object()}},
                                              {{"documentId", "\u00fc"}, {"data", {{"big", -9007199254740993LL}}}}})}};
  const std::string expected_text = page_json_text(expected);
  // Pieces of the whole size, 1, 2, 7 and 4096 bytes split tokens, escapes and multi-byte
  // characters at every possible point. Comparing parsed values ignores member order and spacing.
  for (std::size_t piece : {answer.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
    QueryAnswerWriter writer(kDocs);
    for (std::size_t at = 0; at < answer.size(); at += piece) writer.feed(std::string_view(answer).substr(at, piece));
    std::string text = writer.finish();
    EXPECT_EQ(json::parse(text), json::parse(expected_text)) << "pieces of " << piece;
  }
  json page = json::parse(query_answer_text(answer, kDocs));
  // Paths are listed per document in the order the members are written. `looks` is text and `safe`
  // is 2^53−1, so neither is listed.
  EXPECT_EQ(page["bigIntegers"], json::parse(R"([["documents",0,"data","big"],["documents",0,"data","deep","list",2,"m",0],)"
                                             R"(["documents",0,"data","i"],["documents",2,"data","big"]])"));
  EXPECT_EQ(page["documents"][0]["data"]["looks"], "9007199254740993");
  EXPECT_EQ(page["documents"][0]["data"]["safe"], -9007199254740991LL);
}

// An element the converter does not expect is read through the tree, in its place: the
// documents before and after keep their positions in the list of big integers.
TEST(QueryStream, ReadsUnexpectedElementsThroughTheTree) {
  // Document b carries an unknown value kind, which is read as null. The big integers of all three
  // documents are still listed at positions 0, 1 and 2.
  const std::string answer = R"([{"document":{"name":")" + kDocs + R"(/c/a","fields":{"n":{"integerValue":"9007199254740993"}}}},)"
                             R"({"document":{"name":")" + kDocs + R"(/c/b","fields":{"n":{"integerValue":"-9007199254740993"},"w":{"weirdValue":1}}}},)"
                             R"({"document":{"name":")" + kDocs + R"(/c/c","fields":{"n":{"integerValue":"9223372036854775807"}}}}])";
  json page = json::parse(query_answer_text(answer, kDocs));
  EXPECT_EQ(page, json::parse(R"({"documents":[{"documentId":"a","data":{"n":"9007199254740993"}},)"
                              R"({"documentId":"b","data":{"n":"-9007199254740993","w":null}},)"
                              R"({"documentId":"c","data":{"n":"9223372036854775807"}}],)"
                              R"("bigIntegers":[["documents",0,"data","n"],["documents",1,"data","n"],["documents",2,"data","n"]]})"));
}

TEST(QueryStream, ReportsErrorsAndBrokenAnswers) {
  struct Case {
    std::string answer;
    const char *message;
  };
  const std::string doc = R"({"document":{"name":")" + kDocs + R"(/c/a"}})";
  // An error element after a document reports its message, and an error without a message reports
  // "Query failed". Truncated text, trailing text, an element that is not an object and an empty
  // body are all reported as not JSON.
  for (const Case &c : std::vector<Case>{{"[" + doc + R"(,{"error":{"message":"boom"}}])", "boom"},
                                         {R"({"error":{"code":400}})", "Query failed"},
                                         {"[" + doc, "Google answered with a body that is not JSON"},
                                         {"[" + doc + "] x", "Google answered with a body that is not JSON"},
                                         {"[1]", "Google answered with a body that is not JSON"},
                                         {"", "Google answered with a body that is not JSON"}}) {
    try {
      query_answer_text(c.answer, kDocs);
      ADD_FAILURE() << c.answer;
    } catch (const ApiError &e) {
      // Every failure is a 502 and carries exactly the expected text.
      EXPECT_EQ(e.status(), 502) << c.answer;
      EXPECT_STREQ(e.what(), c.message) << c.answer;
    }
  }
}

} // namespace
} // namespace sidecar
