// Firestore endpoints against the real Firestore emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "support.hpp"

namespace sidecar::testing {
namespace {

using ordered = nlohmann::ordered_json;

// The emulator's own REST API, beside the sidecar: what it stores, in its own words. Documents
// are named in request bodies, so that any id reaches exactly its document (the emulator
// trims blanks from URL segments and refuses long URLs).
class EmulatorRest {
public:
  explicit EmulatorRest(std::string project)
      : project_(std::move(project)), client_("http://" + emulators().firestore) {
    // The emulator treats the bearer token "owner" as privileged, so these reads and commits see
    // and change the stored data whatever the security rules say. Every request this client makes
    // carries it.
    client_.set_default_headers({{"Authorization", "Bearer owner"}});
    // A first write to a new project can take seconds on a loaded machine.
    client_.set_read_timeout(60, 0);
  }
  // Builds the full resource name that goes into request bodies. For example, project "p" and path
  // "d/x" give "projects/p/databases/(default)/documents/d/x". No character of the path is encoded
  // or trimmed.
  std::string name(const std::string &path) const {
    return "projects/" + project_ + "/databases/(default)/documents/" + path;
  }
  // Writes `fields_text` (a REST `fields` object as text, so that it may hold any number
  // text) as the whole document.
  void write(const std::string &path, const std::string &fields_text) {
    // The name goes through json(...).dump(), so quotes, backslashes and line breaks in an id
    // arrive escaped. fields_text is spliced in raw, so digits such as 49.0 or -1e-400 reach the
    // emulator exactly as typed. An update without a mask replaces the whole document, so fields
    // not named are gone afterwards.
    commit("{\"update\":{\"name\":" + json(name(path)).dump() + ",\"fields\":" + fields_text + "}}");
  }
  // Tests call this before a create, on documents that may not exist. commit asserts a 200, which
  // Firestore gives for a delete of a missing document too.
  void remove(const std::string &path) { commit("{\"delete\":" + json(name(path)).dump() + "}"); }
  // Writes many documents at once, as `write` does one: (path, fields text) each.
  void write_all(const std::vector<std::pair<std::string, std::string>> &documents) {
    // Splits the list into commits of at most 500 writes. For example, 2500 documents make five
    // commits covering 0–499, 500–999, and so on up to 2000–2499, while 5 documents make one
    // commit. The chunks are not atomic together: a later chunk can fail after earlier ones are
    // stored.
    for (std::size_t from = 0; from < documents.size(); from += 500) { // a commit's most
      std::string writes;
      for (std::size_t i = from; i < std::min(documents.size(), from + 500); ++i) {
        // The comma goes only between writes. Without this check, a leading comma would make the
        // writes array invalid JSON.
        if (i > from) writes += ',';
        writes += "{\"update\":{\"name\":" + json(name(documents[i].first)).dump() + ",\"fields\":" + documents[i].second + "}}";
      }
      // A failed ASSERT inside commit returns only from commit, so the loop goes on with the next
      // chunk. The test carries on with a recorded failure.
      commit(writes);
    }
  }
  // The stored document as the emulator writes it, members in its order; null when missing.
  ordered read(const std::string &path) {
    // batchGet with a single name answers a JSON array with one entry, holding either "found" or
    // "missing". Naming the document in the body keeps blank-edged and very long ids intact.
    auto r = client_.Post(base() + ":batchGet", json({{"documents", {name(path)}}}).dump(), "application/json");
    // A transport error (no response at all) is recorded as a non-fatal failure. The caller then
    // gets null, as for a missing document, and its own comparison reports the difference.
    if (!r) {
      ADD_FAILURE() << "batchGet " << path << ": " << httplib::to_string(r.error());
      return nullptr;
    }
    // gtest's ASSERT macros can only be used in functions returning void, so a wrong status is
    // only recorded here and the body is still parsed.
    EXPECT_EQ(r->status, 200) << r->body;
    // ordered_json keeps members in the order the emulator wrote them. Tests rely on this when
    // they compare dump() text, such as the "-0.0" check, or compare a whole document before and
    // after.
    const ordered answer = ordered::parse(r->body);
    // A default ordered value is null, which is what callers test with is_null() for a document
    // that does not exist.
    return answer.at(0).contains("found") ? answer.at(0)["found"] : ordered();
  }

private:
  // The REST prefix shared by the :batchGet and :commit calls. It is the same project and database
  // as name(), but without the leading "projects/".
  std::string base() const { return "/v1/projects/" + project_ + "/databases/(default)/documents"; }
  // Wraps one or more comma-joined write objects in the commit body. Both assertions end only this
  // function, so a refused commit shows up as a failure while the test keeps running.
  void commit(const std::string &write) {
    auto r = client_.Post(base() + ":commit", "{\"writes\":[" + write + "]}", "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200) << r->body;
  }

  // Project id fixed at construction; every name and URL is built from it.
  std::string project_;
  httplib::Client client_;
};

// The page reads answers with JavaScript numbers and writes them back with JSON.stringify,
// so a whole double comes back as an integer and -0.0 as 0; beyond 2^53 that integer is the
// double's shortest round-trip digits padded with zeros (2^60 as 1152921504606847000).
json as_the_page_sends(const json &value) {
  // Only floats are rewritten. Integers, strings, booleans and null already read the same in
  // JavaScript (apart from big integers, which the answer sends as text).
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Fractions are returned as they are. So are magnitudes of at least 1e21, because JavaScript
    // prints those in exponent form, which JSON.stringify sends as a double again.
    if (d != std::trunc(d) || std::fabs(d) >= 1e21) return value;
    char text[64];
    // Finds the fewest digits after the point that still parse back to d. For 2^60 =
    // 1152921504606846976: "%.0e" gives "1e+18", which is not equal to d, and the search goes on
    // until digits = 15 gives "1.152921504606847e+18". If no shorter form round-trips, the last
    // try, with 17 significant digits, always does.
    for (int digits = 0; digits < 17; ++digits) {
      std::snprintf(text, sizeof text, "%.*e", digits, d);
      if (std::strtod(text, nullptr) == d) break;
    }
    // The mantissa comes before 'e', and the decimal exponent after it.
    const std::string scientific = text;
    const std::size_t e = scientific.find('e');
    std::string whole;
    // Drops only the point and keeps a leading minus sign. "1.152921504606847e+18" becomes
    // "1152921504606847".
    for (char c : scientific.substr(0, e)) {
      if (c != '.') whole += c;
    }
    // The number of characters the integer needs: the exponent plus one digit, plus one for a
    // minus sign. For 2^60 that is 18 + 1 = 19. For -3.0, "-3e+00" gives 0 + 1 + 1 = 2, matching
    // "-3". std::stoul accepts the "+" sign that snprintf writes.
    const std::size_t length = std::stoul(scientific.substr(e + 1)) + 1 + (d < 0);
    // Zero and -0.0 both go out as the integer 0, matching JSON.stringify. This is checked before
    // the padding, which would otherwise keep a "-" for -0.0.
    if (d == 0) return 0;
    // Pads with zeros up to the length and never shortens. "1152921504606847" becomes
    // "1152921504606847000". For 49.0, "4.9e+01" gives "49" with length 2, so nothing is added.
    whole.resize(std::max(length, whole.size()), '0');
    // nlohmann reads digits above the unsigned 64-bit range as a double. For example, 1e20 gives
    // "100000000000000000000", which comes back as a float.
    return json::parse(whole); // an integer, or a double again past 64 bits
  }
  // Recurses into every array element and object member, so floats nested in maps and lists are
  // rewritten in place on a copy.
  if (value.is_structured()) {
    json out = value;
    for (auto &item : out) item = as_the_page_sends(item);
    return out;
  }
  return value;
}

// The REST form of each field, as text, so that 49.0 and 49, or -0.0 and 0.0, differ; a
// map's members in name order, which is all Firestore keeps of their order.
std::map<std::string, std::string> field_texts(const ordered &document) {
  // Keyed by field name. std::map orders the keys, so two documents compare equal whatever order
  // the emulator wrote their fields in.
  std::map<std::string, std::string> out;
  // A missing document (null) and a document with no fields both give an empty map. Firestore
  // omits "fields" for a document with no fields.
  if (!document.is_object() || !document.contains("fields")) return out;
  // Re-parsing into plain json sorts nested map members by name. dump() keeps the number text as
  // parsed, so 49.0 stays "49.0" and -0.0 stays "-0.0", unlike 49 and 0.
  for (const auto &[name, value] : document["fields"].items()) out[name] = json::parse(value.dump()).dump();
  return out;
}

// Passes every request on, and lets a test act just before a request goes out.
class InterposedTransport : public Transport {
public:
  // Wraps the real transport, which keeps doing every actual send.
  explicit InterposedTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
  // The default does nothing, so the interposed sidecar behaves normally until a test assigns its
  // own hook.
  std::function<void(const HttpRequest &)> before = [](const HttpRequest &) {};
  HttpResponse send(const HttpRequest &request) override {
    // The hook runs on the sending thread and finishes before the inner send starts. Whatever it
    // writes to the emulator is therefore stored before this request arrives.
    before(request);
    return inner_->send(request);
  }

private:
  std::shared_ptr<Transport> inner_;
};

class FirestoreEmulator : public EmulatorTest {
protected:
  // The query string every sidecar path ends with. save() relies on it starting with '?', and
  // appends further parameters with '&'.
  std::string p() const { return "?project_id=" + seg(project); }
  // A plain save with no mode: the body is the document data itself. The ASSERT ends only put_doc,
  // so a failed seed shows up as a failure while the test continues.
  void put_doc(const std::string &collection, const std::string &id, const json &data) {
    auto a = put(*client, "/documents/" + seg(collection) + "/" + seg(id) + p(), data);
    ASSERT_EQ(a.status, 200) << a.body.dump();
  }
  // The body is returned even when the status is wrong, so callers can also inspect refusals. A
  // mismatch is only recorded.
  json query(const std::string &collection, const json &options, int expect_status = 200) {
    auto a = post(*client, "/query/" + seg(collection) + p(), options);
    EXPECT_EQ(a.status, expect_status) << a.body.dump();
    return a.body;
  }
  // Ids in the order of the answer. Tests that don't check order sort the result themselves.
  std::vector<std::string> ids(const json &answer) {
    std::vector<std::string> out;
    for (const auto &d : answer["documents"]) out.push_back(d["documentId"]);
    return out;
  }
  // One document's data as the page holds it after a query: what its dialogs open with.
  json load(const std::string &collection, const std::string &id) {
    // An unfiltered query lists the whole collection; the wanted id is then picked out of it.
    const json answer = query(collection, {{"conditions", json::array()}});
    for (const auto &d : answer["documents"]) {
      // Converts the data to the form the page would send back, with whole doubles as JavaScript
      // integers. Edits built from it test what a real page sends.
      if (d["documentId"] == id) return as_the_page_sends(d["data"]);
    }
    ADD_FAILURE() << "the query does not list " << collection << "/" << id;
    // An empty object lets the test continue after the recorded failure.
    return json::object();
  }
  Answer save(const std::string &collection, const std::string &id, const std::string &mode, const json &body) {
    // An empty mode gives the plain save, with no mode parameter. Any other mode, known or not, is
    // passed on to the sidecar as it is.
    return put(*client, "/documents/" + seg(collection) + "/" + seg(id) + p() + (mode.empty() ? "" : "&mode=" + mode), body);
  }
  // The document as a query shows it to the page ({"documentId", "data"}), or null.
  json shown(const std::string &collection, const std::string &id) {
    // Unlike load(), the entry is left exactly as the query answered it, with its documentId.
    // Tests compare it with the "document" member of a save's answer.
    const json answer = query(collection, {{"conditions", json::array()}});
    for (const auto &d : answer["documents"]) {
      if (d["documentId"] == id) return d;
    }
    // Null when the id is not listed, which matches a save answer's null document for a deleted
    // one.
    return nullptr;
  }

};

TEST_F(FirestoreEmulator, EveryValueKindRoundTripsExactly) {
  // The emulator keeps microseconds, so the nanoseconds here end in 000.
  json data = {
      {"int_big", 9007199254740993LL},
      {"int_max", INT64_MAX},
      {"int_min", INT64_MIN},
      {"int_neg", -42},
      {"double", 3.25},
      {"double_tiny", 1e-300},
      {"flag", false},
      {"nothing", nullptr},
      {"text", "zoë 漢字 \"quoted\""},
      {"when", {{"_seconds", 1700000000}, {"_nanoseconds", 123456000}}},
      {"before_epoch", {{"_seconds", -86401}, {"_nanoseconds", 999999000}}},
      {"where", {{"latitude", -33.865}, {"longitude", 151.2094}}},
      {"origin", {{"latitude", 0.0}, {"longitude", 0.0}}},
      {"ref", {{"_path", "users/alice"}}},
      {"nested", {{"list", json::array({1, "two", json::object(), {{"deep", {{"x", true}}}}})}}},
      {"empty_list", json::array()},
      {"empty_map", json::object()},
  };
  // Written through the sidecar and read back through a query, so both directions of every kind
  // are exercised.
  put_doc("kinds", "doc1", data);
  json answer = query("kinds", {{"conditions", json::array()}});
  ASSERT_EQ(answer["documents"].size(), 1u);
  EXPECT_EQ(answer["documents"][0]["documentId"], "doc1");
  // A single comparison of the whole object: every field must come back with the same kind and
  // value. That includes both int64 limits, -0-free doubles, timestamps before the epoch, and
  // empty lists and maps.
  EXPECT_EQ(answer["documents"][0]["data"], data);

  // The plain timestamp names are read too and come back in the page's form.
  put_doc("kinds", "doc2", {{"when", {{"seconds", 5}, {"nanoseconds", 0}}}});
  // The condition uses the page's _seconds form. It finds a document saved with the plain
  // seconds/nanoseconds names, which shows that those were stored as a timestamp and not as a map.
  answer = query("kinds", {{"conditions", json::array({{{"field", "when"}, {"operator", "=="}, {"value", {{"_seconds", 5}, {"_nanoseconds", 0}}}}})}});
  ASSERT_EQ(ids(answer), std::vector<std::string>{"doc2"});
  // nlohmann object equality ignores member order, so writing _nanoseconds first here is only a
  // matter of style.
  EXPECT_EQ(answer["documents"][0]["data"]["when"], json({{"_nanoseconds", 0}, {"_seconds", 5}}));
}

TEST_F(FirestoreEmulator, LargeIntegersStayExactInTheAnswerText) {
  // 9007199254740991 is 2^53 − 1, the largest integer JavaScript holds exactly. The neighbours
  // beyond it, and both int64 limits, are the ones that must not be rounded.
  put_doc("ints", "big", {{"max", INT64_MAX}, {"min", INT64_MIN}, {"next", 9007199254740993LL}, {"safe", 9007199254740991LL},
                          {"text", "9007199254740993"}, {"in", {{"list", json::array({-9007199254740993LL, 1})}}}});
  // Posted directly, so the raw answer text can be parsed here, without any page-side conversion.
  auto r = client->Post("/query/ints" + p(), "{\"conditions\":[]}", "application/json");
  ASSERT_TRUE(r);
  // What the page's built-in reader gets: texts where it would round, and where they stand.
  json raw = json::parse(r->body);
  // Only integers beyond 2^53 − 1 become strings, nested list elements included. The "text" field
  // was a string all along, so it looks the same but must not be listed.
  EXPECT_EQ(raw["documents"][0]["data"], json::parse(R"({"in":{"list":["-9007199254740993",1]},"max":"9223372036854775807",)"
                                                      R"("min":"-9223372036854775808","next":"9007199254740993",)"
                                                      R"("safe":9007199254740991,"text":"9007199254740993"})"));
  // bigIntegers holds one JSON path per stringified integer, so the page knows which strings to
  // turn back into numbers. Compared as a set because the order is not checked here.
  std::set<json> listed(raw["bigIntegers"].begin(), raw["bigIntegers"].end());
  EXPECT_EQ(listed, (std::set<json>{json::parse(R"(["documents",0,"data","in","list",0])"), json::parse(R"(["documents",0,"data","max"])"),
                                    json::parse(R"(["documents",0,"data","min"])"), json::parse(R"(["documents",0,"data","next"])")}));
  // A page that sends the integer as JSON text gets the same integer stored.
  auto w = client->Put("/documents/ints/sent" + p(), "{\"n\":9007199254740993,\"f\":2.0}", "application/json");
  ASSERT_TRUE(w);
  ASSERT_EQ(w->status, 200);
  // The equality condition on the exact integer finds the document, which shows it was stored
  // without rounding.
  json answer = query("ints", {{"conditions", json::array({{{"field", "n"}, {"operator", "=="}, {"value", 9007199254740993LL}}})}});
  ASSERT_EQ(ids(answer), std::vector<std::string>{"sent"});
  EXPECT_EQ(answer["documents"][0]["data"]["n"], 9007199254740993LL);
  // After query() parses the answer, the big integer compares equal as a number, and the float
  // keeps its float kind.
  EXPECT_TRUE(answer["documents"][0]["data"]["f"].is_number_float());
}

// An answer of several megabytes is converted on the converting threads in batches: the
// documents come in the emulator's order and every big integer is listed under its own
// document's index, whichever batch it was in.
TEST_F(FirestoreEmulator, ALargeAnswerListsEveryDocumentAndBigIntegerInOrder) {
  // 2500 documents, each with a 1500-character string, make well over the 3 MiB checked below.
  // That forces the answer through several conversion batches.
  constexpr int kCount = 2500;
  // Zero-padded to four digits, so name order equals index order. For example, 7 gives "d0007" and
  // 2499 gives "d2499". The emulator lists documents in name order.
  auto id = [](int i) { return "d" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i); };
  // Every value is beyond 2^53, so it must be sent as text and listed in bigIntegers.
  auto big = [](int i) { return std::to_string(9007199254740993LL + i); };
  std::vector<std::pair<std::string, std::string>> documents;
  for (int i = 0; i < kCount; ++i) {
    // Documents with i % 3 == 0 carry a big integer in the nested map; the others carry 7. Big
    // integers are therefore spread through every batch.
    documents.emplace_back("wide/" + id(i), R"({"t":{"stringValue":")" + std::string(1500, 'a' + i % 26) +
                                                R"("},"m":{"mapValue":{"fields":{"n":{"integerValue":")" + (i % 3 ? "7" : big(i)) + R"("}}}}})");
  }
  // Seeded through the emulator directly, in five commits of 500, which is far quicker than 2500
  // saves through the sidecar.
  EmulatorRest(project).write_all(documents);
  // The limit of 5000 is above kCount, so it does not cut the answer.
  auto r = client->Post("/query/wide" + p(), R"({"conditions":[],"limit":5000})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // 3 << 20 is 3,145,728 bytes. Below that the answer might fit a single batch and would not test
  // the split.
  ASSERT_GT(r->body.size(), std::size_t{3} << 20);
  const json raw = json::parse(r->body);
  ASSERT_EQ(raw["documents"].size(), std::size_t{kCount});
  json listed = json::array();
  for (int i = 0; i < kCount; ++i) {
    const json &document = raw["documents"][i];
    ASSERT_EQ(document["documentId"], id(i));
    ASSERT_EQ(document["data"]["t"], std::string(1500, 'a' + i % 26)) << id(i);
    ASSERT_EQ(document["data"]["m"]["n"], i % 3 ? json(7) : json(big(i))) << id(i);
    // The expected paths go in document order: indices 0, 3, 6, … 2499, which makes 834 entries.
    if (i % 3 == 0) listed.push_back({"documents", i, "data", "m", "n"});
  }
  const json &got = raw["bigIntegers"];
  ASSERT_EQ(got.size(), listed.size());
  // Checked element by element, unlike the set before: the list must follow document order across
  // batch boundaries.
  for (std::size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(got[i], listed[i]) << "entry " << i;
}

TEST_F(FirestoreEmulator, ASaveOfOneFieldLeavesEveryOtherValueAsStored) {
  // Seeds kinds the page cannot express directly: bytes, NaN, infinities, -0.0, a whole double,
  // microsecond timestamps, a geopoint with no members, and a full reference name.
  EmulatorRest rest(project);
  const std::string ref = "projects/" + project + "/databases/(default)/documents/users/alice";
  // -1e-400 is how -0.0 gets in: the emulator's reader drops the sign of "-0.0" itself.
  rest.write("kinds/every", R"({
    "note": {"stringValue": "before"},
    "bytes": {"bytesValue": "AAEC/w=="},
    "whole": {"doubleValue": 49.0},
    "nan": {"doubleValue": "NaN"},
    "inf": {"doubleValue": "Infinity"},
    "negInf": {"doubleValue": "-Infinity"},
    "negZero": {"doubleValue": -1e-400},
    "intMax": {"integerValue": "9223372036854775807"},
    "micros": {"timestampValue": "2024-07-04T12:34:56.789123Z"},
    "where": {"geoPointValue": {"latitude": -33.8688, "longitude": 151.2093}},
    "origin": {"geoPointValue": {}},
    "ref": {"referenceValue": ")" + ref + R"("},
    "map": {"mapValue": {"fields": {"b": {"bytesValue": "SGk="}, "d": {"doubleValue": 2.0}, "n": {"doubleValue": "NaN"}}}},
    "list": {"arrayValue": {"values": [{"bytesValue": "SGk="}, {"doubleValue": 3.0}, {"doubleValue": "-Infinity"}]}}
  })");
  // The stored form before any save through the sidecar. Only fields the user edits may differ
  // from it later.
  const ordered before = rest.read("kinds/every");
  ASSERT_EQ(before["fields"]["negZero"].dump(), R"({"doubleValue":-0.0})") << "the seed holds -0.0";

  json answer = query("kinds", {{"conditions", json::array()}});
  ASSERT_EQ(answer["documents"].size(), 1u);
  // What the page sends back. "whole" (49.0) arrives as the integer 49, so the sidecar must keep
  // it a double on its own.
  json data = as_the_page_sends(answer["documents"][0]["data"]);
  ASSERT_EQ(data["bytes"], "AAEC/w==");
  ASSERT_TRUE(data["whole"].is_number_integer());
  // Only the note changes; every other member is sent as the page holds it.
  data["note"] = "after";
  put_doc("kinds", "every", data);

  const ordered after = rest.read("kinds/every");
  // Compared through field_texts, so member order is ignored but number text is kept. NaN, -0.0
  // and 49.0 must be stored exactly as before.
  auto expected = field_texts(before), got = field_texts(after);
  expected["note"] = R"({"stringValue":"after"})";
  EXPECT_EQ(got, expected);
  // A changed updateTime shows the save really wrote the document and was not skipped.
  EXPECT_NE(after["updateTime"], before["updateTime"]);

  // Inside a map and a list, the edited member changes and the others stay as stored.
  data["map"]["d"] = 5;
  data["list"][1] = 4.5;
  put_doc("kinds", "every", data);
  got = field_texts(rest.read("kinds/every"));
  // "d" becomes 5.0, a double, because it was stored as a double. The bytes member "b" and NaN
  // member "n" keep their stored form.
  EXPECT_EQ(got["map"], R"({"mapValue":{"fields":{"b":{"bytesValue":"SGk="},"d":{"doubleValue":5.0},"n":{"doubleValue":"NaN"}}}})");
  // The edited element takes the new value, while its neighbours keep their bytes and -Infinity
  // kinds.
  EXPECT_EQ(got["list"], R"({"arrayValue":{"values":[{"bytesValue":"SGk="},{"doubleValue":4.5},{"doubleValue":"-Infinity"}]}})");
  EXPECT_EQ(got["bytes"], expected["bytes"]);
}

TEST_F(FirestoreEmulator, EditedNumbersKeepTheKindTheyWereStoredAs) {
  EmulatorRest rest(project);
  // price is a whole double and count an integer. big is a double holding 1.5, so its new value
  // cannot keep the double kind without rounding.
  rest.write("n/d", R"({"price": {"doubleValue": 49.0}, "count": {"integerValue": "3"}, "big": {"doubleValue": 1.5}})");
  // The page sends plain integers for all three fields.
  put_doc("n", "d", {{"price", 50}, {"count", 4}, {"big", 9007199254740993LL}});
  auto got = field_texts(rest.read("n/d"));
  // 50 is written as 50.0 because the field was stored as a double.
  EXPECT_EQ(got["price"], R"({"doubleValue":50.0})");
  EXPECT_EQ(got["count"], R"({"integerValue":"4"})");
  // A double would round this number, so it is stored as the integer typed.
  EXPECT_EQ(got["big"], R"({"integerValue":"9007199254740993"})");
}

TEST_F(FirestoreEmulator, FieldsOfAnyNameAreChangedAndRemoved) {
  EmulatorRest rest(project);
  // Names that need quoting or escaping in a Firestore field path: a dot, a blank, a backtick, a
  // backslash, non-ASCII letters and a leading digit.
  const std::vector<std::string> names = {"a.b", "with blank", "back`tick", "back\\slash", "ünï", "1st", "plain"};
  json data = json::object();
  for (const auto &n : names) data[n] = 1;
  // "gone" exists only in the first save; the second save must remove it.
  data["gone"] = 1;
  put_doc("names", "d", data);
  data.erase("gone");
  // Every value changes from 1 to the name itself, so each field must be updated in place and not
  // duplicated.
  for (const auto &n : names) data[n] = n;
  put_doc("names", "d", data);
  json stored = json::object();
  const ordered document = rest.read("names/d");
  // Parsed into plain json so the comparison ignores member order.
  for (const auto &[name, value] : document["fields"].items()) stored[name] = json::parse(value.dump());
  json expected = json::object();
  // Exactly these names as strings, and no "gone".
  for (const auto &n : names) expected[n] = {{"stringValue", n}};
  EXPECT_EQ(stored, expected);
}

class ConcurrentFirestore : public FirestoreEmulator {
protected:
  // The fixture's usual sidecar stays. A second sidecar is added whose outgoing emulator requests
  // pass through the hook.
  void SetUp() override {
    FirestoreEmulator::SetUp();
    // The real transport the interposed one forwards to.
    inner = make_curl_transport();
    interposed = std::make_shared<InterposedTransport>(inner);
    // Default retries: an empty EditRetries.
    start_racing({});
  }
  // (Re)starts the second sidecar, whose requests to the emulator can be interposed on.
  void start_racing(firestore::EditRetries retries) {
    // The client is dropped before the sidecar it talks to, then a fresh pair is made with the new
    // options.
    racing_client.reset();
    racing.reset();
    ServerOptions options;
    options.endpoints = emulator_endpoints();
    // All emulator traffic of this sidecar goes through interposed, so setting interposed->before
    // affects only racing.
    options.transport = interposed;
    // Kept apart from the fixture's own log, so the main sidecar's log text is not mixed with this
    // one.
    options.access_log = &racing_log;
    options.error_log = &racing_log;
    // The time budget for retrying an edit that keeps meeting conflicting writes.
    options.edit_retries = retries;
    racing = std::make_unique<LocalSidecar>(options);
    racing_client = racing->client();
    // The new sidecar knows no projects until one is registered. The ASSERT ends only
    // start_racing.
    ASSERT_EQ(post(*racing_client, "/register-project", fake_credential(project)).status, 200);
  }
  // Makes `change` (someone else's write through the emulator's REST API) happen after the
  // sidecar has read the document and before its write reaches the emulator.
  void between_read_and_write(std::function<void()> change) {
    // Replaces any earlier hook. done is a mutable copy in this lambda, so the change fires once
    // per arming.
    interposed->before = [this, change = std::move(change), done = false](const HttpRequest &request) mutable {
      // Reads and other requests pass untouched. Only the first commit, which is the save's write
      // after its read, triggers the change.
      if (done || request.url.find(":commit") == std::string::npos) return;
      done = true;
      // Runs before the commit is sent, so the emulator already holds the other write when the
      // sidecar's precondition is checked.
      change();
    };
  }
  std::ostringstream racing_log;
  std::shared_ptr<Transport> inner;
  std::shared_ptr<InterposedTransport> interposed;
  std::unique_ptr<LocalSidecar> racing;
  std::unique_ptr<httplib::Client> racing_client;
};

// The refusal text for document d/x, shared by the tests that race on it.
constexpr const char *kConflict =
    "Document d/x was changed by someone else while it was being saved, so nothing was saved. Reload it and make the edit again.";

TEST_F(ConcurrentFirestore, AChangeBetweenReadAndWriteFailsTheSaveAndIsKept) {
  EmulatorRest rest(project);
  rest.write("d/x", R"({"a": {"integerValue": "1"}, "b": {"bytesValue": "AAE="}})");
  // Their write keeps a and b and adds c, so the document differs from what the sidecar read.
  between_read_and_write([&] { rest.write("d/x", R"({"a": {"integerValue": "1"}, "b": {"bytesValue": "AAE="}, "c": {"stringValue": "theirs"}})"); });
  // A plain save of a and b. Without the race it would replace the document.
  auto a = put(*racing_client, "/documents/d/x" + p(), {{"a", 2}, {"b", "AAE="}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["error"], kConflict);
  // Their version, c included, is what stays stored: the refused save wrote nothing.
  auto kept = field_texts(rest.read("d/x"));
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"a", R"({"integerValue":"1"})"},
                                                      {"b", R"({"bytesValue":"AAE="})"},
                                                      {"c", R"({"stringValue":"theirs"})"}}));

  // Saved again over the version now stored, the edit goes through.
  ASSERT_EQ(put(*racing_client, "/documents/d/x" + p(), {{"a", 2}, {"b", "AAE="}, {"c", "theirs"}}).status, 200);
  EXPECT_EQ(field_texts(rest.read("d/x"))["a"], R"({"integerValue":"2"})");
}

TEST_F(ConcurrentFirestore, ADocumentCreatedMeanwhileIsNotReplaced) {
  EmulatorRest rest(project);
  // The document does not exist when the sidecar reads; their create comes just before the
  // sidecar's write.
  between_read_and_write([&] { rest.write("d/x", R"({"theirs": {"booleanValue": true}})"); });
  auto a = put(*racing_client, "/documents/d/x" + p(), {{"mine", true}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["error"], kConflict);
  // Only their field is stored: the sidecar's write did not replace a document it had not seen.
  EXPECT_EQ(field_texts(rest.read("d/x")), (std::map<std::string, std::string>{{"theirs", R"({"booleanValue":true})"}}));
}

using Fields = std::map<std::string, std::string>;

// The edit dialog's save, with someone else writing straight to the emulator between the
// page's load and the save.
TEST_F(ConcurrentFirestore, AnEditRacedByAnotherWriteIsCheckedAgainstWhatIsStoredThen) {
  EmulatorRest rest(project);
  struct Race {
    const char *theirs;
    int status;
    Fields stored;
  } races[] = {
      // Their change leaves the user's field alone: the save is checked again and goes through.
      {R"({"a": {"integerValue": "1"}, "b": {"integerValue": "9"}})", 200, {{"a", R"({"integerValue":"2"})"}, {"b", R"({"integerValue":"9"})"}}},
      {R"({"a": {"integerValue": "9"}, "b": {"integerValue": "1"}})", 409, {{"a", R"({"integerValue":"9"})"}, {"b", R"({"integerValue":"1"})"}}},
  };
  for (const auto &race : races) {
    SCOPED_TRACE(race.theirs);
    // Reseeded for each race, so the second race starts from the same document as the first.
    rest.write("d/x", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "1"}})");
    // Re-armed for each race because the previous hook has already fired. race is captured by
    // reference and stays valid through the put.
    between_read_and_write([&] { rest.write("d/x", race.theirs); });
    auto a = put(*racing_client, "/documents/d/x" + p() + "&mode=edit",
                 {{"data", {{"a", 2}, {"b", 1}}}, {"loaded", {{"a", 1}, {"b", 1}}}});
    EXPECT_EQ(a.status, race.status) << a.body.dump();
    EXPECT_EQ(field_texts(rest.read("d/x")), race.stored);
  }
}

// Others keep writing other fields between each read and write of an edit: the save is tried
// again after a pause, goes through once they stop, and while they go on it is refused within
// a bounded time, with what is stored by then.
TEST_F(ConcurrentFirestore, AnEditThatKeepsLosingTheRaceIsTriedAgainForABoundedTime) {
  EmulatorRest rest(project);
  int races = 0, most = 0;
  // While races < most, each commit of the edit is preceded by another writer's change to b. The
  // edit's write fails every time, and the b value grows by one each round.
  interposed->before = [&](const HttpRequest &request) {
    if (request.url.find(":commit") == std::string::npos || races >= most) return;
    ++races;
    rest.write("d/x", R"({"a": {"integerValue": "1"}, "b": {"integerValue": ")" + std::to_string(races) + R"("}})");
  };
  // The user changes a from 1 to 2 and leaves b.
  const json save = {{"data", {{"a", 2}, {"b", 0}}}, {"loaded", {{"a", 1}, {"b", 0}}}};
  // Six lost races take about 20 round trips to the emulator besides the pauses: on a loaded
  // machine that can outlast the service's few seconds, so here the save is given ample time.
  // Against endless races it is refused once a shorter allowance is spent: not before that
  // allowance less the longest pause (200 ms), and soon after it.
  struct Road {
    int lost;
    std::chrono::milliseconds allowed;
  };
  // Six lost races with a 60 s allowance, then practically endless races with a 1 s allowance.
  for (const Road road : {Road{6, std::chrono::seconds(60)}, Road{1000000, std::chrono::seconds(1)}}) {
    SCOPED_TRACE(road.lost);
    // Restarts the racing sidecar with this road's allowance, since the retry budget is fixed per
    // server.
    start_racing({road.allowed});
    // Reset before each road: the document goes back to b = 0 and the race counter to zero.
    rest.write("d/x", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "0"}})");
    races = 0;
    // The hook reads most and races by reference, so these new values take effect for this save.
    most = road.lost;
    const auto started = std::chrono::steady_clock::now();
    auto a = put(*racing_client, "/documents/d/x" + p() + "&mode=edit", save);
    const auto took = std::chrono::steady_clock::now() - started;
    const Fields stored = field_texts(rest.read("d/x"));
    // After six lost commits the seventh goes out unhindered.
    if (road.lost == 6) {
      EXPECT_EQ(a.status, 200) << a.body.dump();
      EXPECT_EQ(races, 6);
      // The user's a = 2 and the last other write's b = 6 are stored together.
      EXPECT_EQ(stored, (Fields{{"a", R"({"integerValue":"2"})"}, {"b", R"({"integerValue":"6"})"}}));
    } else {
      EXPECT_EQ(a.status, 409);
      EXPECT_EQ(a.body["error"], kConflict);
      // The refusal carries the document as stored when it gave up, with b equal to the number of
      // races run.
      EXPECT_EQ(a.body["document"], json({{"documentId", "x"}, {"data", {{"a", 1}, {"b", races}}}}));
      EXPECT_EQ(stored.at("a"), R"({"integerValue":"1"})");
      // A budget of 1 s must not end before 800 ms, the allowance less the longest pause.
      EXPECT_GT(took, road.allowed - std::chrono::milliseconds(200));
      EXPECT_LT(took, road.allowed + std::chrono::seconds(10));
    }
  }
}

// Three writers saving their own fields of the same documents back to back, each from the
// document its last save answered: none is ever refused.
TEST_F(FirestoreEmulator, WritersOfDisjointFieldsAreNotRefused) {
  // 3 writers × 2 documents × 25 saves, so 150 edit saves racing on two documents.
  constexpr int kWriters = 3, kDocuments = 2, kSaves = 25;
  EmulatorRest rest(project);
  for (int d = 0; d < kDocuments; ++d) rest.write("w/d" + std::to_string(d), R"({"w0": {"integerValue": "0"}, "w1": {"integerValue": "0"}, "w2": {"integerValue": "0"}})");
  // One vector per writer, so no two threads push to the same vector.
  std::vector<std::vector<std::string>> refused(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each thread has its own client to the shared sidecar.
      auto c = sidecar->client();
      const std::string mine = "w" + std::to_string(w);
      // Matches the seed, so the first save's loaded is accurate.
      std::vector<json> loaded(kDocuments, {{"w0", 0}, {"w1", 0}, {"w2", 0}});
      for (int s = 1; s <= kSaves; ++s) {
        for (int d = 0; d < kDocuments; ++d) {
          json data = loaded[d];
          // Each writer sets only its own field, to the save number.
          data[mine] = s;
          auto a = put(*c, "/documents/w/d" + std::to_string(d) + p() + "&mode=edit", {{"data", data}, {"loaded", loaded[d]}});
          // The first refusal is recorded and that writer stops, which keeps the failure report
          // short.
          if (a.status != 200) {
            refused[w].push_back(a.body.dump());
            return;
          }
          // The answer holds the document as stored, with the other writers' latest fields. The
          // next save of this document starts from it, so their values are not mistaken for the
          // user's edits.
          loaded[d] = a.body["document"]["data"];
        }
      }
    });
  }
  for (auto &t : writers) t.join();
  // An empty list per writer means all 150 saves were accepted.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(refused[w], std::vector<std::string>{}) << "writer " << w;
  for (int d = 0; d < kDocuments; ++d) {
    // Every writer's last value is stored in both documents.
    EXPECT_EQ(shown("w", "d" + std::to_string(d))["data"], json({{"w0", kSaves}, {"w1", kSaves}, {"w2", kSaves}}));
  }
}

struct EditRoad {
  const char *name;
  // The document the other writer leaves between load and save.
  std::optional<std::string> theirs; // the other writer's whole document; none: they delete it
  std::function<void(json &)> edit;  // the user's edit of the loaded data
  int status;
  Fields stored;     // afterwards, in REST form
  // Null for roads that are saved.
  const char *error; // the 409's text, after "Document e/<name> "
};

TEST_F(FirestoreEmulator, AnEditWritesOnlyTheUsersOwnChanges) {
  // The seed for every road. Each road writes its own document e/<name>, so roads do not affect
  // one another.
  const std::string seed = R"({"a": {"integerValue": "1"}, "b": {"integerValue": "1"}, "c": {"stringValue": "x"}})";
  const char *one = R"({"integerValue":"1"})", *x = R"({"stringValue":"x"})";
  // In "two_fields" they set a to 7 and removed b, and the user changed a, b and c. Only a and b
  // are named, since c is still "x". In "field_they_added" the user sets n, which they created
  // meanwhile as null, so that is a conflict too.
  const std::vector<EditRoad> roads = {
      {"others_elsewhere", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "2"}, "c": {"stringValue": "x"}, "d": {"booleanValue": true}})",
       [](json &d) { d["a"] = 5; }, 200,
       {{"a", R"({"integerValue":"5"})"}, {"b", R"({"integerValue":"2"})"}, {"c", x}, {"d", R"({"booleanValue":true})"}}, nullptr},
      {"added_and_removed", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "2"}, "c": {"stringValue": "x"}})",
       [](json &d) { d.erase("c"); d["e"] = json::array({1}); }, 200,
       {{"a", one}, {"b", R"({"integerValue":"2"})"}, {"e", R"({"arrayValue":{"values":[{"integerValue":"1"}]}})"}}, nullptr},
      {"nothing_changed", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "2"}, "c": {"stringValue": "x"}})",
       [](json &) {}, 200, {{"a", one}, {"b", R"({"integerValue":"2"})"}, {"c", x}}, nullptr},
      {"same_field", R"({"a": {"integerValue": "7"}, "b": {"integerValue": "1"}, "c": {"stringValue": "x"}})",
       [](json &d) { d["a"] = 5; }, 409, {{"a", R"({"integerValue":"7"})"}, {"b", one}, {"c", x}},
       "was changed by someone else since it was opened (field `a`), so nothing was saved. Reload it and make the edit again."},
      {"two_fields", R"({"a": {"integerValue": "7"}, "c": {"stringValue": "x"}})",
       [](json &d) { d["a"] = 5; d["b"] = 6; d["c"] = "y"; }, 409, {{"a", R"({"integerValue":"7"})"}, {"c", x}},
       "was changed by someone else since it was opened (fields `a`, `b`), so nothing was saved. Reload it and make the edit again."},
      {"field_they_added", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "1"}, "c": {"stringValue": "x"}, "n": {"nullValue": null}})",
       [](json &d) { d["n"] = 1; }, 409, {{"a", one}, {"b", one}, {"c", x}, {"n", R"({"nullValue":null})"}},
       "was changed by someone else since it was opened (field `n`), so nothing was saved. Reload it and make the edit again."},
      {"deleted", std::nullopt, [](json &d) { d["a"] = 5; }, 409, {},
       "was deleted by someone else since it was opened, so nothing was saved. Reload the collection to see what is stored now."},
      // Someone else made the user's own change already: no conflict, and the rest is saved.
      {"same_value", R"({"a": {"integerValue": "5"}, "b": {"integerValue": "1"}, "c": {"stringValue": "x"}})",
       [](json &d) { d["a"] = 5; d["b"] = 6; }, 200, {{"a", R"({"integerValue":"5"})"}, {"b", R"({"integerValue":"6"})"}, {"c", x}}, nullptr},
      {"same_removal", R"({"a": {"integerValue": "1"}, "b": {"integerValue": "1"}})",
       [](json &d) { d.erase("c"); d["a"] = 5; }, 200, {{"a", R"({"integerValue":"5"})"}, {"b", one}}, nullptr},
      {"same_value_and_nothing_else", R"({"a": {"integerValue": "5"}, "b": {"integerValue": "2"}, "c": {"stringValue": "x"}})",
       [](json &d) { d["a"] = 5; }, 200, {{"a", R"({"integerValue":"5"})"}, {"b", R"({"integerValue":"2"})"}, {"c", x}}, nullptr},
  };
  EmulatorRest rest(project);
  for (const auto &road : roads) {
    SCOPED_TRACE(road.name);
    const std::string path = std::string("e/") + road.name;
    // The seed is written first and loaded through a query, so loaded is the page's view of the
    // seed.
    rest.write(path, seed);
    const json loaded = load("e", road.name);
    // The other writer acts after the load and before the save, as if while the dialog was open.
    if (road.theirs) {
      rest.write(path, *road.theirs);
    } else {
      rest.remove(path);
    }
    json data = loaded;
    road.edit(data);
    // The body gives the user's data and what it was loaded from.
    auto a = save("e", road.name, "edit", {{"data", data}, {"loaded", loaded}});
    EXPECT_EQ(a.status, road.status) << a.body.dump();
    if (road.error) {
      // The refusal starts with the document's path, then the road's text.
      EXPECT_EQ(a.body["error"], "Document " + path + " " + road.error);
    }
    const ordered after = rest.read(path);
    // After a refused save of a deleted document, it must still be missing.
    EXPECT_EQ(after.is_null(), !road.theirs) << "a deleted document is not made again";
    EXPECT_EQ(field_texts(after), road.stored);
    // Saved or refused, the answer shows the page what is stored now (null: nothing).
    EXPECT_EQ(a.body.value("document", json("no document member")), shown("e", road.name));
  }
}

TEST_F(FirestoreEmulator, AnEditKeepsStoredKindsInListsAndMaps) {
  EmulatorRest rest(project);
  // Maps whose members look like the page's geopoint, timestamp and reference forms, but which are
  // stored as plain maps with integers. A list mixes bytes, NaN, an integer, a whole double and
  // -0.0.
  rest.write("k/d", R"({
    "removed": {"arrayValue": {"values": [{"bytesValue": "AAE="}, {"doubleValue": "NaN"}, {"integerValue": "1"}, {"doubleValue": 49.0}, {"doubleValue": -1e-400}]}},
    "prepended": {"arrayValue": {"values": [{"doubleValue": -1e-400}, {"bytesValue": "AAE="}]}},
    "geo": {"mapValue": {"fields": {"latitude": {"integerValue": "1"}, "longitude": {"integerValue": "2"}}}},
    "time": {"mapValue": {"fields": {"_seconds": {"integerValue": "1"}, "_nanoseconds": {"integerValue": "2"}}}},
    "ref": {"mapValue": {"fields": {"_path": {"stringValue": "a/b"}}}}
  })");
  const json loaded = load("k", "d");
  json data = loaded;
  // Removing the first element shifts the rest. They must still keep their own stored kinds and
  // not take their new neighbours' kinds.
  data["removed"].erase(0);
  // Prepending a string shifts -0.0 and the bytes to later positions.
  data["prepended"].insert(data["prepended"].begin(), "new");
  // Edits inside the look-alike maps: they stay maps, and the edited members stay integers.
  data["geo"]["longitude"] = 3;
  data["time"]["_seconds"] = 5;
  data["ref"]["_path"] = "a/c";
  // Only a new value in the geopoint form becomes a geoPointValue, with its integers written as
  // doubles.
  data["added"] = {{"latitude", 1}, {"longitude", 3}}; // a new value: the page's geopoint form
  auto a = save("k", "d", "edit", {{"data", data}, {"loaded", loaded}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(field_texts(rest.read("k/d")),
            (Fields{{"removed", R"({"arrayValue":{"values":[{"doubleValue":"NaN"},{"integerValue":"1"},{"doubleValue":49.0},{"doubleValue":-0.0}]}})"},
                    {"prepended", R"({"arrayValue":{"values":[{"stringValue":"new"},{"doubleValue":-0.0},{"bytesValue":"AAE="}]}})"},
                    {"geo", R"({"mapValue":{"fields":{"latitude":{"integerValue":"1"},"longitude":{"integerValue":"3"}}}})"},
                    {"time", R"({"mapValue":{"fields":{"_nanoseconds":{"integerValue":"2"},"_seconds":{"integerValue":"5"}}}})"},
                    {"ref", R"({"mapValue":{"fields":{"_path":{"stringValue":"a/c"}}}})"},
                    {"added", R"({"geoPointValue":{"latitude":1.0,"longitude":3.0}})"}}));
}

TEST_F(FirestoreEmulator, ACopyIsCreatedOnlyWhereNoDocumentIsAndReplacesOnlyWhenAsked) {
  EmulatorRest rest(project);
  rest.write("c/taken", R"({"theirs": {"booleanValue": true}, "n": {"integerValue": "1"}})");
  const Fields theirs = field_texts(rest.read("c/taken"));
  // A body with data alone, with no source and no loaded.
  const json copy = {{"data", {{"n", 2}}}};

  // The target does not exist, so create writes it.
  auto a = save("c", "free", "create", copy);
  EXPECT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(field_texts(rest.read("c/free")), (Fields{{"n", R"({"integerValue":"2"})"}}));

  a = save("c", "taken", "create", copy);
  EXPECT_EQ(a.status, 409);
  // The answer is exactly the error and exists: true, and the stored document is not touched.
  EXPECT_EQ(a.body, json({{"error", "A document with the ID \"taken\" already exists."}, {"exists", true}}));
  EXPECT_EQ(field_texts(rest.read("c/taken")), theirs);

  // replace overwrites the existing document with the copy.
  a = save("c", "taken", "replace", copy);
  EXPECT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(field_texts(rest.read("c/taken")), (Fields{{"n", R"({"integerValue":"2"})"}}));

  // An unknown mode is refused and not treated as a plain save.
  EXPECT_EQ(save("c", "x", "overwrite", copy).status, 400);
  // The same body that create and replace accept is refused in edit mode.
  EXPECT_EQ(save("c", "x", "edit", copy).status, 400) << "an edit needs `loaded`";
}

TEST_F(FirestoreEmulator, ACopyKeepsTheSourcesStoredKinds) {
  EmulatorRest rest(project);
  const std::string ref = "projects/" + project + "/databases/(default)/documents/users/alice";
  // The source stores kinds a query shows in another form: bytes, whole and big doubles, NaN,
  // infinities, -0.0, look-alike maps and a full reference.
  rest.write("kinds/every", R"({
    "text": {"stringValue": "t"},
    "bytes": {"bytesValue": "AAEC/w=="},
    "whole": {"doubleValue": 49.0},
    "beyond": {"doubleValue": 9007199254740994.0},
    "nan": {"doubleValue": "NaN"},
    "inf": {"doubleValue": "Infinity"},
    "negInf": {"doubleValue": "-Infinity"},
    "negZero": {"doubleValue": -1e-400},
    "intMax": {"integerValue": "9223372036854775807"},
    "micros": {"timestampValue": "2024-07-04T12:34:56.789123Z"},
    "where": {"geoPointValue": {"latitude": -33.8688, "longitude": 151.2093}},
    "ref": {"referenceValue": ")" + ref + R"("},
    "timeMap": {"mapValue": {"fields": {"_seconds": {"integerValue": "1"}, "_nanoseconds": {"integerValue": "2"}}}},
    "geoMap": {"mapValue": {"fields": {"latitude": {"integerValue": "1"}, "longitude": {"integerValue": "2"}}}},
    "refMap": {"mapValue": {"fields": {"_path": {"stringValue": "a/b"}}}},
    "map": {"mapValue": {"fields": {"b": {"bytesValue": "SGk="}, "z": {"doubleValue": -1e-400}, "n": {"doubleValue": "NaN"}}}},
    "list": {"arrayValue": {"values": [{"bytesValue": "SGk="}, {"doubleValue": 3.0}, {"doubleValue": -1e-400}]}}
  })");
  const Fields source = field_texts(rest.read("kinds/every"));
  // Checks that -1e-400 really stored -0.0 before the copy is compared with it.
  ASSERT_EQ(source.at("negZero"), R"({"doubleValue":-0.0})") << "the seed holds -0.0";
  const json data = load("kinds", "every");

  // Naming the source lets the sidecar write each unchanged field with the source's stored kind
  // and value.
  ASSERT_EQ(save("kinds", "copy", "create", {{"data", data}, {"source", "every"}}).status, 200);
  // The copy equals the source field by field, -0.0 and NaN included.
  EXPECT_EQ(field_texts(rest.read("kinds/copy")), source);

  // What the user changed in the copy is a new value; the rest still comes from the source.
  json changed = data;
  changed["text"] = "u";
  // The appended integer is new; the elements before it still take their stored kinds from the
  // source.
  changed["list"].push_back(1);
  // replace over the copy made above, again from the same source.
  ASSERT_EQ(save("kinds", "copy", "replace", {{"data", changed}, {"source", "every"}}).status, 200);
  Fields expected = source;
  expected["text"] = R"({"stringValue":"u"})";
  expected["list"] = R"({"arrayValue":{"values":[{"bytesValue":"SGk="},{"doubleValue":3.0},{"doubleValue":-0.0},{"integerValue":"1"}]}})";
  EXPECT_EQ(field_texts(rest.read("kinds/copy")), expected);
}

// After a save the page shows the document as Firestore holds it: with another writer's
// change to another field, and with values in the form Firestore keeps them. Reopened from
// that answer, an edit of those very fields is no conflict.
TEST_F(FirestoreEmulator, ASaveAnswersTheDocumentAsStored) {
  EmulatorRest rest(project);
  const std::string docs = "projects/" + project + "/databases/(default)/documents";
  // Seeded directly; then the page loads it before another writer changes stock.
  rest.write("p/prod-001", R"({"name": {"stringValue": "Mug"}, "stock": {"integerValue": "12"}})");
  const json loaded = load("p", "prod-001");
  // Another writer changes only stock, which the user does not edit.
  rest.write("p/prod-001", R"({"name": {"stringValue": "Mug"}, "stock": {"integerValue": "77"}})");
  json data = loaded;
  data["name"] = "Big mug";
  // 7 nanoseconds: the emulator keeps microseconds, so the stored time ends with 0 nanoseconds.
  data["when"] = {{"_seconds", 5}, {"_nanoseconds", 7}};
  // One reference has a leading slash; the other gives the full resource name.
  data["supplier"] = {{"_path", "/suppliers/acme"}};
  data["maker"] = {{"_path", docs + "/suppliers/acme"}};
  data["serial"] = 9007199254740993LL;
  // Sent raw, so bigIntegers can be read from the answer text.
  auto r = client->Put("/documents/p/prod-001" + p() + "&mode=edit", json({{"data", data}, {"loaded", loaded}}).dump(),
                       "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The one path of the big integer in this save answer, under "document" and not "documents".
  EXPECT_EQ(json::parse(r->body)["bigIntegers"], json::parse(R"([["document","data","serial"]])"));
  // Reads the body as the page would, turning listed strings back into integers.
  const json answer = read_as_page(r->body);
  // What Firestore holds: stock 77 from the other writer, the time rounded to microseconds, and
  // both references as relative paths.
  const json stored = {{"name", "Big mug"},
                       {"stock", 77},
                       {"when", {{"_seconds", 5}, {"_nanoseconds", 0}}},
                       {"supplier", {{"_path", "suppliers/acme"}}},
                       {"maker", {{"_path", "suppliers/acme"}}},
                       {"serial", 9007199254740993LL}};
  EXPECT_EQ(answer, json({{"success", true}, {"document", {{"documentId", "prod-001"}, {"data", stored}}}}));
  // The save's answer matches what a fresh query shows.
  EXPECT_EQ(answer["document"], shown("p", "prod-001"));

  // The page reopens the document from the answer instead of reloading it.
  const json reopened = answer["document"]["data"];
  json edited = reopened;
  edited["stock"] = 78;
  edited["when"]["_seconds"] = 6;
  edited["supplier"]["_path"] = "suppliers/zeta";
  edited["maker"]["_path"] = "suppliers/zeta";
  // loaded is the answer's data, which matches what is stored, so editing stock, the time and both
  // references is no conflict.
  auto a = save("p", "prod-001", "edit", {{"data", edited}, {"loaded", reopened}});
  EXPECT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["document"]["data"], edited);

  // The other saves answer the same way.
  const json copy = {{"n", 1}, {"when", {{"_seconds", 5}, {"_nanoseconds", 7}}}};
  const json copy_stored = {{"n", 1}, {"when", {{"_seconds", 5}, {"_nanoseconds", 0}}}};
  const struct {
    const char *mode, *id;
    json body;
  } saves[] = {{"", "plain", copy},
               {"create", "copied", {{"data", copy}, {"source", "prod-001"}, {"loaded", reopened}}},
               {"replace", "copied", {{"data", copy}}}};
  for (const auto &s : saves) {
    a = save("p", s.id, s.mode, s.body);
    EXPECT_EQ(a.status, 200) << s.mode;
    EXPECT_EQ(a.body, json({{"success", true}, {"document", {{"documentId", s.id}, {"data", copy_stored}}}})) << s.mode;
  }
}

// Whole doubles beyond 2^53, as a JavaScript client stores big ids and nanosecond times, come
// back from the page as JavaScript prints them, which is another integer. They stay the
// doubles they are through every save next to them.
TEST_F(FirestoreEmulator, BigWholeDoublesKeepTheirKindAndValue) {
  EmulatorRest rest(project);
  // Whole doubles beyond 2^53: d60 is the double 2^60, both alone and as the first list element;
  // ns is another such double.
  const std::string seed = R"({"d60": {"doubleValue": 1152921504606846976}, "ns": {"doubleValue": 1720096496789123072},
    "arr": {"arrayValue": {"values": [{"doubleValue": 1152921504606846976}, {"stringValue": "x"}]}}, "note": {"stringValue": "a"}})";
  rest.write("b/src", seed);
  const Fields source = field_texts(rest.read("b/src"));
  const json loaded = load("b", "src");
  // The page shows 2^60 with JavaScript's digits, which form a different integer.
  ASSERT_EQ(loaded["d60"].dump(), "1152921504606847000");
  ASSERT_EQ(loaded["ns"].dump(), "1720096496789123000");
  // The double's text as the emulator writes it, so the expectations use its own digits.
  const std::string big = json::parse(source.at("d60"))["doubleValue"].dump(), x = R"({"stringValue":"x"})",
                    y = R"({"stringValue":"y"})";
  // Builds an arrayValue text from element texts joined by commas.
  auto list = [](const std::vector<std::string> &values) {
    std::string out;
    for (const auto &v : values) out += (out.empty() ? "" : ",") + v;
    return R"({"arrayValue":{"values":[)" + out + "]}}";
  };
  ASSERT_EQ(source.at("arr"), list({R"({"doubleValue":)" + big + "}", x}));
  // The stored form of the list's double element.
  const std::string d = R"({"doubleValue":)" + big + "}";
  const struct {
    const char *name, *mode;
    std::function<void(json &)> edit;
    std::map<std::string, std::string> changed; // fields that differ from the source afterwards
  } roads[] = {
      {"element_removed", "edit", [](json &v) { v["arr"].erase(1); }, {{"arr", list({d})}}},
      {"element_appended", "edit", [](json &v) { v["arr"].push_back("y"); }, {{"arr", list({d, x, y})}}},
      {"element_prepended", "edit", [](json &v) { v["arr"].insert(v["arr"].begin(), "y"); }, {{"arr", list({y, d, x})}}},
      {"neighbour_edited", "edit", [](json &v) { v["arr"][1] = "y"; }, {{"arr", list({d, y})}}},
      {"other_field_by_a_plain_save", "", [](json &v) { v["note"] = "b"; }, {{"note", R"({"stringValue":"b"})"}}},
  };
  for (const auto &road : roads) {
    SCOPED_TRACE(road.name);
    rest.write("b/e", seed);
    json data = load("b", "e");
    road.edit(data);
    // A plain save sends the data alone. An edit adds loaded, taken from b/src, which holds the
    // same seed as b/e.
    const json body = std::string(road.mode).empty() ? data : json({{"data", data}, {"loaded", loaded}});
    auto a = save("b", "e", road.mode, body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    Fields expected = source;
    // Only the road's changed fields differ from the source. d60 and ns stay doubles although the
    // page sent integers with other digits.
    for (const auto &[field, text] : road.changed) expected[field] = text;
    EXPECT_EQ(field_texts(rest.read("b/e")), expected);
  }
  // Two copy bodies, with and without loaded. Each must reproduce the source exactly.
  for (const json &copy : {json({{"data", loaded}, {"source", "src"}}), json({{"data", loaded}, {"source", "src"}, {"loaded", loaded}})}) {
    SCOPED_TRACE(copy.dump());
    // Removed first, so each create finds no document there.
    rest.remove("b/copy");
    auto a = save("b", "copy", "create", copy);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(field_texts(rest.read("b/copy")), source);
  }
}

// A copy whose source changes while the dialog is open: what the user left as loaded is
// written with the source's kinds, and where those are no longer known nothing is written.
TEST_F(FirestoreEmulator, ACopyIsRefusedWhenItsSourceChangedUnderWhatTheUserLeft) {
  EmulatorRest rest(project);
  const std::string seed = R"({"note": {"stringValue": "a"}, "bytes": {"bytesValue": "AAEC/w=="}, "whole": {"doubleValue": 49.0},
    "nan": {"doubleValue": "NaN"}, "map": {"mapValue": {"fields": {"b": {"bytesValue": "SGk="}}}}})";
  // Returns the seed's fields text with some fields replaced or added.
  auto with = [&](const std::vector<std::pair<std::string, std::string>> &changes) {
    json fields = json::parse(seed);
    for (const auto &[field, value] : changes) fields[field] = json::parse(value);
    return fields.dump();
  };
  const struct {
    const char *name;
    std::optional<std::string> theirs; // the source afterwards; none: deleted
    std::function<void(json &)> edit;
    const char *error; // after "Document s/<name>, which this copy was made from, "; null: saved
  } roads[] = {
      {"unchanged", seed, [](json &) {}, nullptr},
      {"a_field_added", with({{"extra", R"({"booleanValue": true})"}}), [](json &) {}, nullptr},
      {"a_field_the_user_changed", with({{"note", R"({"stringValue": "theirs"})"}}), [](json &v) { v["note"] = "mine"; }, nullptr},
      {"a_field_the_user_removed", with({{"whole", R"({"doubleValue": 50.0})"}}), [](json &v) { v.erase("whole"); }, nullptr},
      {"a_field_the_user_left", with({{"whole", R"({"doubleValue": 50.0})"}}), [](json &v) { v["note"] = "mine"; },
       "was changed by someone else since the copy was opened (field `whole`), so nothing was saved. Reload it and make the copy again."},
      {"two_fields_the_user_left", with({{"bytes", R"({"stringValue": "other"})"}, {"nan", R"({"doubleValue": 1.5})"}}),
       [](json &) {},
       "was changed by someone else since the copy was opened (fields `bytes`, `nan`), so nothing was saved. Reload it and make the copy again."},
      {"deleted", std::nullopt, [](json &) {},
       "was deleted since the copy was opened, so nothing was saved. Reload the collection and make the copy again."},
  };
  for (const auto &road : roads) {
    // Each road is run as a create and as a replace.
    for (const char *mode : {"create", "replace"}) {
      SCOPED_TRACE(std::string(road.name) + " " + mode);
      // Source and target are distinct per road, so roads do not interfere.
      const std::string source = std::string("s/") + road.name, target = std::string("s/") + road.name + "-copy";
      rest.write(source, seed);
      // The source's stored kinds before the change. A saved copy must carry these.
      const Fields kinds = field_texts(rest.read(source));
      // The dialog's data, loaded before the source changes.
      const json loaded = load("s", road.name);
      if (road.theirs) {
        rest.write(source, *road.theirs);
      } else {
        rest.remove(source);
      }
      // replace needs an existing target, and create needs none.
      const std::string replaced = R"({"old": {"booleanValue": true}})";
      if (std::string(mode) == "replace") {
        rest.write(target, replaced);
      } else {
        rest.remove(target);
      }
      // The target before the save; a refusal must leave it exactly as read here.
      const ordered before = rest.read(target);
      json data = loaded;
      road.edit(data);
      // The copy names its source and what was loaded from it.
      auto a = save("s", std::string(road.name) + "-copy", mode, {{"data", data}, {"source", road.name}, {"loaded", loaded}});
      if (road.error) {
        EXPECT_EQ(a.status, 409) << a.body.dump();
        EXPECT_EQ(a.body["error"], "Document " + source + ", which this copy was made from, " + road.error);
        // The refusal shows the source as stored now, or null when it was deleted.
        EXPECT_EQ(a.body.value("document", json("no document member")), shown("s", road.name));
        EXPECT_EQ(rest.read(target), before) << "nothing is written";
        continue;
      }
      EXPECT_EQ(a.status, 200) << a.body.dump();
      Fields expected;
      // Each field the user kept is written with the source's stored kind from before the change.
      // The changed seed is not used. Fields the user removed, or that were added later, are
      // absent.
      for (const auto &[field, value] : data.items()) expected[field] = kinds.at(field);
      // The user's own edit is the only new value.
      if (data.contains("note") && data["note"] == "mine") expected["note"] = R"({"stringValue":"mine"})";
      EXPECT_EQ(field_texts(rest.read(target)), expected);
    }
  }
}

// Both of the page's reference forms make a reference; a path that names no document is
// refused in our own words, naming the field, and nothing is written.
TEST_F(FirestoreEmulator, ReferencesInBothFormsAndPathsThatNameNoDocument) {
  EmulatorRest rest(project);
  const std::string docs = "projects/" + project + "/databases/(default)/documents";
  // Both forms must store this reference to suppliers/acme in the test project.
  const std::string acme = R"({"referenceValue":")" + docs + R"(/suppliers/acme"})";
  for (const char *mode : {"", "edit", "create"}) {
    SCOPED_TRACE(mode);
    rest.write("r/d", R"({"n": {"integerValue": "1"}})");
    // One reference uses "path" and the other "_path".
    const json data = {{"n", 1}, {"by_path", {{"path", "suppliers/acme"}}}, {"by__path", {{"_path", "suppliers/acme"}}}};
    // The body each mode needs. An edit's loaded lacks both references, so they count as the
    // user's additions.
    const json body = std::string(mode) == "edit" ? json({{"data", data}, {"loaded", {{"n", 1}}}})
                      : std::string(mode) == "create" ? json({{"data", data}})
                                                      : data;
    // create needs the target to be absent.
    if (std::string(mode) == "create") rest.remove("r/d");
    auto a = save("r", "d", mode, body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // The same stored fields in every mode.
    EXPECT_EQ(field_texts(rest.read("r/d")), (Fields{{"by__path", acme}, {"by_path", acme}, {"n", R"({"integerValue":"1"})"}}));
  }
  rest.write("r/d", R"({"n": {"integerValue": "1"}})");
  const Fields kept = field_texts(rest.read("r/d"));
  const std::string shape = "A reference is a document's path: collection and document ids in turn, such as \"users/alice\".";
  const std::string reserved = "No id in it may be \".\" or \"..\", nor begin and end with \"__\".";
  // These paths are refused for their shape (no document path, empty segments, a full resource
  // name) or for reserved ids.
  const std::pair<const char *, std::string> refused[] = {
      {"projects/p1/x", shape}, {"suppliers", shape}, {"suppliers/", shape}, {"a//b", shape},
      {"projects/q/databases/(default)/documents/a", shape},
      // Ids Firestore keeps for itself, which it refuses in words about its resource names.
      {"suppliers/..", reserved}, {"suppliers/.", reserved}, {"suppliers/__x__", reserved}, {"__x__/d", reserved},
      {"../d", reserved}};
  for (const auto &[path, hint] : refused) {
    for (const char *mode : {"", "edit", "create"}) {
      SCOPED_TRACE(std::string(path) + " " + mode);
      const json data = {{"n", 1}, {"ref", {{"_path", path}}}};
      const json body = std::string(mode) == "edit" ? json({{"data", data}, {"loaded", {{"n", 1}}}})
                        : std::string(mode) == "create" ? json({{"data", data}})
                                                        : data;
      // create uses "new", so the existing r/d cannot cause a 409 before the reference is checked.
      auto a = save("r", std::string(mode) == "create" ? "new" : "d", mode, body);
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.body["error"], std::string("The reference in field `ref` does not name a document: \"") + path + "\". " + hint);
    }
    // A query condition with the same path is refused too, naming the field.
    auto a = post(*client, "/query/r" + p(),
                  {{"conditions", json::array({{{"field", "ref"}, {"operator", "=="}, {"value", {{"path", path}}}}})}});
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body["error"].get<std::string>().find("field `ref`"), std::string::npos) << a.body.dump();
  }
  // No refused save changed r/d or created r/new.
  EXPECT_EQ(field_texts(rest.read("r/d")), kept);
  EXPECT_TRUE(rest.read("r/new").is_null());
  // Near misses are ids like any other.
  for (const char *id : {"...", "____", "__x", "x__"}) {
    put_doc("r", "near", {{"ref", {{"_path", std::string("suppliers/") + id}}}});
    EXPECT_EQ(load("r", "near"), json({{"ref", {{"_path", std::string("suppliers/") + id}}}})) << id;
  }
}

// A value Firestore cannot hold, wherever it lies in a document, is refused in our words,
// named by its field and its place in maps and lists, by every save and by a query; nothing
// is written.
TEST_F(FirestoreEmulator, ValuesFirestoreCannotHoldAreNamedByTheirPlace) {
  EmulatorRest rest(project);
  // A map and a list, so that values can be put at nested places.
  rest.write("r/d", R"({"n": {"integerValue": "1"}, "m": {"mapValue": {"fields": {"inner": {"integerValue": "1"}}}},
                        "l": {"arrayValue": {"values": [{"integerValue": "1"}, {"integerValue": "2"}]}}})");
  const Fields kept = field_texts(rest.read("r/d"));
  const json loaded = load("r", "d");
  // The shared tail of both out-of-range timestamp messages.
  const std::string range = " is out of range: Firestore holds times from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z";
  struct Case {
    const char *field;
    json value;
    std::string message;
  } cases[] = {
      {"t", {{"_seconds", -62135596801LL}, {"_nanoseconds", 0}}, "The timestamp in field `t`" + range},
      {"m", {{"inner", {{"seconds", 1}, {"nanoseconds", 1000000000}}}},
       "The timestamp in field `m.inner` has nanoseconds out of range: they must be from 0 to 999999999"},
      {"l", json::array({1, {{"latitude", 91}, {"longitude", 0}}}),
       "The geopoint in field `l[1]` is out of range: latitude must be within [-90, 90] and longitude within [-180, 180]"},
      {"m", {{"inner", json::array({{{"x", {{"_path", "suppliers/__x__"}}}}})}},
       "The reference in field `m.inner[0].x` does not name a document: \"suppliers/__x__\". No id in it may be \".\" "
       "or \"..\", nor begin and end with \"__\"."},
  };
  for (const auto &c : cases) {
    json data = loaded;
    // The bad value replaces one field of the loaded data.
    data[c.field] = c.value;
    for (const char *mode : {"", "edit", "create", "replace"}) {
      SCOPED_TRACE(std::string(c.field) + " " + mode);
      const std::string m = mode;
      // create and replace name source "d" and loaded, so the copy path checks values too.
      const json body = m == "edit"                       ? json({{"data", data}, {"loaded", loaded}})
                        : m == "create" || m == "replace" ? json({{"data", data}, {"source", "d"}, {"loaded", loaded}})
                                                          : data;
      // create uses "new", so the existing d cannot cause a 409 first.
      auto a = save("r", m == "create" ? "new" : "d", mode, body);
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(a.body["error"], c.message);
    }
  }
  // A condition's value is named by the condition's field.
  auto a = post(*client, "/query/r" + p(),
                {{"conditions", json::array({{{"field", "m.inner"}, {"operator", ">"}, {"value", {{"_seconds", 253402300800LL}, {"_nanoseconds", 0}}}}})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "The timestamp in field `m.inner`" + range);
  // No refused save or query wrote anything.
  EXPECT_EQ(field_texts(rest.read("r/d")), kept);
  EXPECT_TRUE(rest.read("r/new").is_null());
}

TEST_F(FirestoreEmulator, ReferencesIntoACollectionNamedProjects) {
  EmulatorRest rest(project);
  const std::string docs = "projects/" + project + "/databases/(default)/documents";
  // "projects/p1" is a document in a collection named projects; the other is a full resource name.
  const json data = {{"rel", {{"_path", "projects/p1"}}}, {"abs", {{"_path", docs + "/projects/p2"}}}};
  put_doc("r", "plain", data);
  // A copy path as well as a plain save.
  ASSERT_EQ(save("r", "copied", "create", {{"data", data}}).status, 200);
  for (const char *path : {"r/plain", "r/copied"}) {
    EXPECT_EQ(field_texts(rest.read(path)), (Fields{{"abs", R"({"referenceValue":")" + docs + R"(/projects/p2"})"},
                                                    {"rel", R"({"referenceValue":")" + docs + R"(/projects/p1"})"}}))
        << path;
  }
  // Both come back as paths relative to the documents root.
  EXPECT_EQ(load("r", "plain"), json({{"rel", {{"_path", "projects/p1"}}}, {"abs", {{"_path", "projects/p2"}}}}));
}

struct OperatorCase {
  const char *name;
  json condition;
  std::vector<std::string> expected; // sorted ids
};

class FirestoreOperators : public FirestoreEmulator, public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(FirestoreOperators, SelectTheRightDocuments) {
  // c has an empty tags list and an explicit null opt; a and b have no opt.
  put_doc("items", "a", {{"n", 1}, {"tags", json::array({"red", "blue"})}, {"name", "apple"}});
  put_doc("items", "b", {{"n", 2}, {"tags", json::array({"green"})}, {"name", "banana"}});
  put_doc("items", "c", {{"n", 3}, {"tags", json::array()}, {"name", "cherry"}, {"opt", nullptr}});
  // A single condition per case.
  json answer = query("items", {{"conditions", json::array({GetParam().condition})}});
  auto got = ids(answer);
  // Sorted because the cases check which documents match, not their order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, GetParam().expected);
}

// Builds a condition in the page's form.
json cond(const char *field, const char *op, json value) {
  return {{"field", field}, {"operator", op}, {"value", std::move(value)}};
}

INSTANTIATE_TEST_SUITE_P(
    All, FirestoreOperators,
    ::testing::Values(OperatorCase{"eq", cond("n", "==", 2), {"b"}},
                      OperatorCase{"ne", cond("n", "!=", 2), {"a", "c"}},
                      OperatorCase{"lt", cond("n", "<", 2), {"a"}},
                      OperatorCase{"le", cond("n", "<=", 2), {"a", "b"}},
                      OperatorCase{"gt", cond("n", ">", 2), {"c"}},
                      OperatorCase{"ge", cond("n", ">=", 2), {"b", "c"}},
                      OperatorCase{"array_contains", cond("tags", "array-contains", "red"), {"a"}},
                      OperatorCase{"in", cond("name", "in", json::array({"apple", "cherry"})), {"a", "c"}},
                      OperatorCase{"not_in", cond("n", "not-in", json::array({1, 3})), {"b"}},
                      OperatorCase{"array_contains_any", cond("tags", "array-contains-any", json::array({"blue", "green"})), {"a", "b"}},
                      OperatorCase{"is_null", cond("opt", "==", nullptr), {"c"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A JavaScript client stores big ids and nanosecond times as doubles; the table shows the
// double 2^60 as 1152921504606847000, and a condition typed with those digits finds it, as
// well as the integers of both values, in the query and in the count alike.
struct ShownDoubleQuery {
  const char *name;
  json conditions;
  std::vector<std::string> expected; // sorted ids; empty with a message: refused
  // Empty means the query is accepted.
  const char *message = "";
};

class ShownDoubleQueries : public FirestoreEmulator, public ::testing::WithParamInterface<ShownDoubleQuery> {};

TEST_P(ShownDoubleQueries, FindTheDocumentsShownWithTheDigitsTyped) {
  const auto &c = GetParam();
  // A doubleValue is written as bare digits, an integerValue as quoted digits. g holds the number,
  // a holds a list of it, and s holds "x".
  auto number = [](const char *kind, const char *n) {
    const std::string value = std::string(kind) == "doubleValue" ? n : "\"" + std::string(n) + "\"";
    return std::string(R"({"g":{")") + kind + "\":" + value + R"(},"a":{"arrayValue":{"values":[{")" + kind + "\":" + value +
           R"(}]}},"s":{"stringValue":"x"}})";
  };
  // Five documents: 2^60 as a double and as an integer, the digits the page shows for that double
  // as an integer, a small integer, and a larger integer.
  EmulatorRest(project).write_all({{"big/double60", number("doubleValue", "1152921504606846976")},
                                   {"big/int60", number("integerValue", "1152921504606846976")},
                                   {"big/shown60", number("integerValue", "1152921504606847000")},
                                   {"big/small", number("integerValue", "5")},
                                   {"big/int61", number("integerValue", "2305843009213693952")}});
  // The digits the table shows for the double, which the conditions below use.
  ASSERT_EQ(load("big", "double60")["g"].dump(), "1152921504606847000") << "what the table shows";
  auto a = post(*client, "/query/big" + p(), {{"conditions", c.conditions}});
  // The count runs the same conditions, so both endpoints must agree.
  auto counted = post(*client, "/count/big" + p(), {{"conditions", c.conditions}});
  // A case with a message must be refused by both endpoints with the same text.
  if (*c.message) {
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], c.message);
    EXPECT_EQ(counted.status, 400);
    EXPECT_EQ(counted.body["error"], c.message);
    return;
  }
  ASSERT_EQ(a.status, 200) << a.body.dump();
  auto got = ids(a.body);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, c.expected);
  ASSERT_EQ(counted.status, 200) << counted.body.dump();
  // The count equals the number of ids the query listed.
  EXPECT_EQ(counted.body["count"], c.expected.size());
}

// The digits shown for the double 2^60, typed as an integer.
constexpr std::int64_t kShown60 = 1152921504606847000;

// == with the shown digits matches the double, the integer 2^60 and the integer with those digits.
// The exact value 2^60 matches only the double and its integer.
INSTANTIATE_TEST_SUITE_P(
    All, ShownDoubleQueries,
    ::testing::Values(
        ShownDoubleQuery{"eq", json::array({cond("g", "==", kShown60)}), {"double60", "int60", "shown60"}},
        ShownDoubleQuery{"ne", json::array({cond("g", "!=", kShown60)}), {"int61", "small"}},
        ShownDoubleQuery{"in", json::array({cond("g", "in", json::array({5, kShown60}))}), {"double60", "int60", "shown60", "small"}},
        ShownDoubleQuery{"not_in", json::array({cond("g", "not-in", json::array({kShown60, 5}))}), {"int61"}},
        ShownDoubleQuery{"array_contains", json::array({cond("a", "array-contains", kShown60)}), {"double60", "int60", "shown60"}},
        ShownDoubleQuery{"array_contains_any", json::array({cond("a", "array-contains-any", json::array({kShown60}))}),
                         {"double60", "int60", "shown60"}},
        ShownDoubleQuery{"lt", json::array({cond("g", "<", kShown60)}), {"small"}},
        ShownDoubleQuery{"le", json::array({cond("g", "<=", kShown60)}), {"double60", "int60", "shown60", "small"}},
        ShownDoubleQuery{"gt", json::array({cond("g", ">", kShown60)}), {"int61"}},
        ShownDoubleQuery{"ge", json::array({cond("g", ">=", kShown60)}), {"double60", "int60", "int61", "shown60"}},
        // The double's exact value is the integer 2^60 too, and no other number.
        ShownDoubleQuery{"exact_value", json::array({cond("g", "==", 1152921504606846976LL)}), {"double60", "int60"}},
        // Beside the other operators that Firestore takes with them.
        ShownDoubleQuery{"eq_and_array_contains", json::array({cond("g", "==", kShown60), cond("a", "array-contains", kShown60)}),
                         {"double60", "int60", "shown60"}},
        ShownDoubleQuery{"ne_and_ge", json::array({cond("g", "!=", kShown60), cond("g", ">=", kShown60)}), {"int61"}},
        ShownDoubleQuery{"eq_and_ne", json::array({cond("g", "==", kShown60), cond("s", "!=", "y")}), {"double60", "int60", "shown60"}},
        ShownDoubleQuery{"eq_beside_not_in", json::array({cond("g", "==", kShown60), cond("s", "not-in", json::array({"y"}))}), {},
                         "`g` == 1152921504606847000 has to match two numbers, this integer and the double 1152921504606846976 "
                         "that is shown with the same digits, and Firestore cannot combine that with the 'not-in' condition on "
                         "`s`. Remove one of the two conditions."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirestoreEmulator, OrdersLimitsAndCounts) {
  // n runs 1 to 5; even is true for d2 and d4.
  for (int i = 1; i <= 5; ++i) put_doc("nums", "d" + std::to_string(i), {{"n", i}, {"even", i % 2 == 0}});
  // Descending with limit 2 gives the two largest.
  EXPECT_EQ(ids(query("nums", {{"conditions", json::array()}, {"orderBy", {{"field", "n"}, {"direction", "desc"}}}, {"limit", 2}})),
            (std::vector<std::string>{"d5", "d4"}));
  EXPECT_EQ(ids(query("nums", {{"conditions", json::array()}, {"orderBy", {{"field", "n"}, {"direction", "asc"}}}})).size(), 5u);
  // n > 1 and odd n leave d3 and d5, in ascending order.
  EXPECT_EQ(ids(query("nums", {{"conditions", json::array({cond("n", ">", 1), cond("even", "==", false)})},
                               {"orderBy", {{"field", "n"}, {"direction", "asc"}}}})),
            (std::vector<std::string>{"d3", "d5"}));

  struct Count {
    json conditions;
    int expected;
  } counts[] = {{json::array(), 5}, {json::array({cond("even", "==", true)}), 2}, {json::array({cond("n", "in", json::array({1, 2, 9}))}), 2}};
  for (const auto &c : counts) {
    auto a = post(*client, "/count/nums" + p(), {{"conditions", c.conditions}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["count"], c.expected) << c.conditions.dump();
  }
  // A collection with no documents counts 0.
  EXPECT_EQ(post(*client, "/count/empty-coll" + p(), {{"conditions", json::array()}}).body["count"], 0);
}

TEST_F(FirestoreEmulator, OddIdentifiersAddressExactlyOneDocument) {
  std::string long_id;
  // "é" is two bytes in UTF-8 and six characters percent-encoded.
  for (int i = 0; i < 750; ++i) long_id += "é"; // 1,500 bytes, 4,500 characters percent-encoded
  // The blank-edged ids have twins without the blanks, which must stay untouched.
  const std::vector<std::string> odd = {"with blank", "what?", "#hash", "100%", "ünï çødé", "%2F",
                                        " sp", "tail ", "\u00a0nbsp", " lead", long_id};
  const std::vector<std::string> plain = {"sp", "tail", "nbsp", "lead"};
  EmulatorRest rest(project);
  // The twins are written first, so a save to a blank-edged id that lost its blanks would
  // overwrite one of them.
  for (const auto &id : plain) put_doc("odd coll", id, {{"id", id}});
  for (const auto &id : odd) {
    SCOPED_TRACE(id.substr(0, 20));
    // The id is created, loaded, edited and saved plainly: each route must reach the same
    // document.
    ASSERT_EQ(save("odd coll", id, "create", {{"data", {{"id", id}, {"n", 1}}}}).status, 200);
    const json loaded = load("odd coll", id);
    ASSERT_EQ(loaded, json({{"id", id}, {"n", 1}}));
    auto a = save("odd coll", id, "edit", {{"data", {{"id", id}, {"n", 2}}}, {"loaded", loaded}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    put_doc("odd coll", id, {{"id", id}, {"n", 3}});
    // Read back through the emulator's body-named batchGet, which uses the id exactly.
    EXPECT_EQ(field_texts(rest.read("odd coll/" + id))["n"], R"({"integerValue":"3"})");
  }
  for (const auto &id : odd) {
    // Deletes each odd id; the twins must remain.
    auto a = del(*client, "/documents/" + seg("odd coll") + "/" + seg(id) + p());
    ASSERT_EQ(a.status, 200) << id;
  }
  auto left = ids(query("odd coll", {{"conditions", json::array()}}));
  std::sort(left.begin(), left.end());
  // Only the four plain twins are left.
  EXPECT_EQ(left, (std::vector<std::string>{"lead", "nbsp", "sp", "tail"}));
  for (const auto &id : plain) {
    // Each twin still holds its own id: no odd-id write reached it.
    EXPECT_EQ(field_texts(rest.read("odd coll/" + id)), (Fields{{"id", R"({"stringValue":")" + id + R"("})"}})) << id;
  }
}

// Ids travel inside the emulator's request bodies: one that is not UTF-8 is refused by name,
// and one whose line break the refusal quotes stays inside its log line.
TEST_F(FirestoreEmulator, IdsInBodiesAreCheckedAndNeverForgeALogLine) {
  // %FF decodes to a byte that is not valid UTF-8.
  auto a = put(*client, "/documents/c/%FF" + p() + "&mode=create", {{"data", {{"a", 1}}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "Document id must be valid UTF-8");
  // An id with a line break and text shaped like a log line.
  const std::string forged = "x\nError: FORGED LINE";
  ASSERT_EQ(save("c", forged, "create", {{"data", {{"a", 1}}}}).status, 200);
  // The second create is refused, and its message quotes the id with the raw line break.
  a = save("c", forged, "create", {{"data", {{"a", 2}}}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["error"], "A document with the ID \"" + forged + "\" already exists.");
  // The client and sidecar are stopped before log is read, so no further lines are added while it
  // is checked.
  client.reset();
  sidecar.reset();
  const std::string text = log.str();
  // In the log, the line break appears escaped as backslash-n within a single line.
  EXPECT_NE(text.find("409: A document with the ID \"x\\nError: FORGED LINE\" already exists.\n"), std::string::npos) << text;
  // No raw line break starts a forged "Error:" line.
  EXPECT_EQ(text.find("\nError: FORGED"), std::string::npos) << text;
}

TEST_F(FirestoreEmulator, PutReplacesTheWholeDocument) {
  put_doc("docs", "x", {{"a", 1}, {"b", 2}});
  // The second plain save replaces the first: a and b are gone.
  put_doc("docs", "x", {{"c", 3}});
  auto docs = query("docs", {{"conditions", json::array()}})["documents"];
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["data"], json({{"c", 3}}));
  EXPECT_EQ(del(*client, "/documents/docs/x" + p()).status, 200);
  // Deleting a document that never existed still answers 200.
  EXPECT_EQ(del(*client, "/documents/docs/never-there" + p()).status, 200);
  EXPECT_TRUE(query("docs", {{"conditions", json::array()}})["documents"].empty());
}

TEST_F(FirestoreEmulator, ListsCollectionsAndMakesIds) {
  // A project with nothing stored lists no collections.
  EXPECT_EQ(get(*client, "/collections" + p()).body, json::array());
  // A collection name with a blank is listed as written.
  for (const char *c : {"zeta", "alpha", "mid dle"}) put_doc(c, "d", {{"x", 1}});
  auto a = get(*client, "/collections" + p());
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> got = a.body;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"alpha", "mid dle", "zeta"}));

  auto id = get(*client, "/generate-document-id" + p());
  ASSERT_EQ(id.status, 200);
  // A generated id is 20 characters long.
  EXPECT_EQ(id.body["documentId"].get<std::string>().size(), 20u);
}

TEST_F(FirestoreEmulator, RefusedQueriesExplainWhy) {
  put_doc("q", "a", {{"n", 1}});
  // A string instead of a list is refused by the sidecar itself.
  auto a = post(*client, "/query/q" + p(), {{"conditions", json::array({cond("n", "in", "1,2")})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "The 'in' operator needs a list of values");
  // Firestore's own refusal keeps its text.
  a = post(*client, "/query/q" + p(), {{"conditions", json::array({cond("n", "!=", 1), cond("m", "!=", 2)})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(a.body["error"].get<std::string>().empty());
  // A query body that is not an object is refused.
  a = post(*client, "/query/q" + p(), json::array());
  EXPECT_EQ(a.status, 400);
  // Document data must be an object; an array is refused with this text.
  a = put(*client, "/documents/q/a" + p(), json::array({1}));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "Document data must be a JSON object");
}

} // namespace
} // namespace sidecar::testing
