// Firestore endpoints against the real Firestore emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support.hpp"

namespace sidecar::testing {
namespace {

class FirestoreEmulator : public EmulatorTest {
protected:
  std::string p() const { return "?project_id=" + seg(project); }
  void put_doc(const std::string &collection, const std::string &id, const json &data) {
    auto a = put(*client, "/documents/" + seg(collection) + "/" + seg(id) + p(), data);
    ASSERT_EQ(a.status, 200) << a.body.dump();
  }
  json query(const std::string &collection, const json &options, int expect_status = 200) {
    auto a = post(*client, "/query/" + seg(collection) + p(), options);
    EXPECT_EQ(a.status, expect_status) << a.body.dump();
    return a.body;
  }
  std::vector<std::string> ids(const json &answer) {
    std::vector<std::string> out;
    for (const auto &d : answer["documents"]) out.push_back(d["documentId"]);
    return out;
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
  put_doc("kinds", "doc1", data);
  json answer = query("kinds", {{"conditions", json::array()}});
  ASSERT_EQ(answer["documents"].size(), 1u);
  EXPECT_EQ(answer["documents"][0]["documentId"], "doc1");
  EXPECT_EQ(answer["documents"][0]["data"], data);

  // The plain timestamp names are read too and come back in the page's form.
  put_doc("kinds", "doc2", {{"when", {{"seconds", 5}, {"nanoseconds", 0}}}});
  answer = query("kinds", {{"conditions", json::array({{{"field", "when"}, {"operator", "=="}, {"value", {{"_seconds", 5}, {"_nanoseconds", 0}}}}})}});
  ASSERT_EQ(ids(answer), std::vector<std::string>{"doc2"});
  EXPECT_EQ(answer["documents"][0]["data"]["when"], json({{"_nanoseconds", 0}, {"_seconds", 5}}));
}

TEST_F(FirestoreEmulator, LargeIntegersStayExactInTheAnswerText) {
  put_doc("ints", "big", {{"max", INT64_MAX}, {"min", INT64_MIN}, {"next", 9007199254740993LL}, {"safe", 9007199254740991LL},
                          {"text", "9007199254740993"}, {"in", {{"list", json::array({-9007199254740993LL, 1})}}}});
  auto r = client->Post("/query/ints" + p(), "{\"conditions\":[]}", "application/json");
  ASSERT_TRUE(r);
  // What the page's built-in reader gets: texts where it would round, and where they stand.
  json raw = json::parse(r->body);
  EXPECT_EQ(raw["documents"][0]["data"], json::parse(R"({"in":{"list":["-9007199254740993",1]},"max":"9223372036854775807",)"
                                                      R"("min":"-9223372036854775808","next":"9007199254740993",)"
                                                      R"("safe":9007199254740991,"text":"9007199254740993"})"));
  std::set<json> listed(raw["bigIntegers"].begin(), raw["bigIntegers"].end());
  EXPECT_EQ(listed, (std::set<json>{json::parse(R"(["documents",0,"data","in","list",0])"), json::parse(R"(["documents",0,"data","max"])"),
                                    json::parse(R"(["documents",0,"data","min"])"), json::parse(R"(["documents",0,"data","next"])")}));
  // A page that sends the integer as JSON text gets the same integer stored.
  auto w = client->Put("/documents/ints/sent" + p(), "{\"n\":9007199254740993,\"f\":2.0}", "application/json");
  ASSERT_TRUE(w);
  ASSERT_EQ(w->status, 200);
  json answer = query("ints", {{"conditions", json::array({{{"field", "n"}, {"operator", "=="}, {"value", 9007199254740993LL}}})}});
  ASSERT_EQ(ids(answer), std::vector<std::string>{"sent"});
  EXPECT_EQ(answer["documents"][0]["data"]["n"], 9007199254740993LL);
  EXPECT_TRUE(answer["documents"][0]["data"]["f"].is_number_float());
}

struct OperatorCase {
  const char *name;
  json condition;
  std::vector<std::string> expected; // sorted ids
};

class FirestoreOperators : public FirestoreEmulator, public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(FirestoreOperators, SelectTheRightDocuments) {
  put_doc("items", "a", {{"n", 1}, {"tags", json::array({"red", "blue"})}, {"name", "apple"}});
  put_doc("items", "b", {{"n", 2}, {"tags", json::array({"green"})}, {"name", "banana"}});
  put_doc("items", "c", {{"n", 3}, {"tags", json::array()}, {"name", "cherry"}, {"opt", nullptr}});
  json answer = query("items", {{"conditions", json::array({GetParam().condition})}});
  auto got = ids(answer);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, GetParam().expected);
}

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

TEST_F(FirestoreEmulator, OrdersLimitsAndCounts) {
  for (int i = 1; i <= 5; ++i) put_doc("nums", "d" + std::to_string(i), {{"n", i}, {"even", i % 2 == 0}});
  EXPECT_EQ(ids(query("nums", {{"conditions", json::array()}, {"orderBy", {{"field", "n"}, {"direction", "desc"}}}, {"limit", 2}})),
            (std::vector<std::string>{"d5", "d4"}));
  EXPECT_EQ(ids(query("nums", {{"conditions", json::array()}, {"orderBy", {{"field", "n"}, {"direction", "asc"}}}})).size(), 5u);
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
  EXPECT_EQ(post(*client, "/count/empty-coll" + p(), {{"conditions", json::array()}}).body["count"], 0);
}

TEST_F(FirestoreEmulator, OddIdentifiersAddressExactlyOneDocument) {
  const std::vector<std::string> odd = {"with blank", "what?", "#hash", "100%", "ünï çødé", "%2F"};
  for (const auto &id : odd) put_doc("odd coll", id, {{"id", id}});
  put_doc("odd coll", "plain", {{"id", "plain"}});
  auto got = ids(query("odd coll", {{"conditions", json::array()}}));
  std::set<std::string> expected(odd.begin(), odd.end());
  expected.insert("plain");
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);

  for (const auto &id : odd) {
    auto a = del(*client, "/documents/" + seg("odd coll") + "/" + seg(id) + p());
    ASSERT_EQ(a.status, 200) << id;
  }
  EXPECT_EQ(ids(query("odd coll", {{"conditions", json::array()}})), std::vector<std::string>{"plain"});
}

TEST_F(FirestoreEmulator, PutReplacesTheWholeDocument) {
  put_doc("docs", "x", {{"a", 1}, {"b", 2}});
  put_doc("docs", "x", {{"c", 3}});
  auto docs = query("docs", {{"conditions", json::array()}})["documents"];
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["data"], json({{"c", 3}}));
  EXPECT_EQ(del(*client, "/documents/docs/x" + p()).status, 200);
  EXPECT_EQ(del(*client, "/documents/docs/never-there" + p()).status, 200);
  EXPECT_TRUE(query("docs", {{"conditions", json::array()}})["documents"].empty());
}

TEST_F(FirestoreEmulator, ListsCollectionsAndMakesIds) {
  EXPECT_EQ(get(*client, "/collections" + p()).body, json::array());
  for (const char *c : {"zeta", "alpha", "mid dle"}) put_doc(c, "d", {{"x", 1}});
  auto a = get(*client, "/collections" + p());
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> got = a.body;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"alpha", "mid dle", "zeta"}));

  auto id = get(*client, "/generate-document-id" + p());
  ASSERT_EQ(id.status, 200);
  EXPECT_EQ(id.body["documentId"].get<std::string>().size(), 20u);
}

TEST_F(FirestoreEmulator, RefusedQueriesExplainWhy) {
  put_doc("q", "a", {{"n", 1}});
  auto a = post(*client, "/query/q" + p(), {{"conditions", json::array({cond("n", "in", "1,2")})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "The 'in' operator needs a list of values");
  // Firestore's own refusal keeps its text.
  a = post(*client, "/query/q" + p(), {{"conditions", json::array({cond("n", "!=", 1), cond("m", "!=", 2)})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(a.body["error"].get<std::string>().empty());
  a = post(*client, "/query/q" + p(), json::array());
  EXPECT_EQ(a.status, 400);
  a = put(*client, "/documents/q/a" + p(), json::array({1}));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "Document data must be a JSON object");
}

} // namespace
} // namespace sidecar::testing
