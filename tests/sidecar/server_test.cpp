// The HTTP surface with a fake Google behind the transport seam: admission of origins and
// hosts, CORS, error bodies, limits, and what reaches Google's addresses.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>

#include "sidecar/api_error.hpp"
#include "support.hpp"

namespace sidecar::testing {
namespace {

class FakeGoogle : public Transport {
public:
  // A save's read finds no document there; everything else succeeds.
  std::function<HttpResponse(const HttpRequest &)> answer = [](const HttpRequest &request) {
    return HttpResponse{200, request.url.ends_with(":batchGet") ? R"([{"missing":"d"}])" : "{}"};
  };
  HttpResponse send(const HttpRequest &request) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    return answer(request);
  }
  std::vector<HttpRequest> sent() {
    std::lock_guard lock(mutex);
    return requests;
  }
  // The first write of the last commit (a save reads the document back after it).
  json last_write() {
    std::lock_guard lock(mutex);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->url.ends_with(":commit")) return json::parse(it->body)["writes"][0];
    }
    return nullptr;
  }
  std::mutex mutex;
  std::vector<HttpRequest> requests;
};

class SidecarSurface : public ::testing::Test {
protected:
  void SetUp() override {
    google = std::make_shared<FakeGoogle>();
    ServerOptions options;
    options.endpoints.firestore_root = "https://fs.test";
    options.endpoints.firestore_emulated = true;
    options.endpoints.auth_root = "https://auth.test";
    options.endpoints.auth_emulated = true;
    options.transport = google;
    options.max_body_bytes = max_body;
    options.allow_dev_origins = allow_dev;
    options.access_log = &access;
    options.error_log = &errors;
    sidecar = std::make_unique<LocalSidecar>(options);
    client = sidecar->client();
  }
  void register_project(const std::string &id) {
    ASSERT_EQ(post(*client, "/register-project", fake_credential(id)).status, 200);
  }
  httplib::Result raw(const std::string &method, const std::string &path, const httplib::Headers &headers,
                      const std::string &body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    return client->send(req);
  }

  bool allow_dev = false;
  std::size_t max_body = 64 * 1024;
  std::shared_ptr<FakeGoogle> google;
  std::ostringstream access, errors;
  std::unique_ptr<LocalSidecar> sidecar;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(SidecarSurface, HealthTellsWhetherAProjectIsRegistered) {
  EXPECT_EQ(get(*client, "/health").body["initialized"], false);
  register_project("demo-a");
  EXPECT_EQ(get(*client, "/health").body["initialized"], true);
  ASSERT_EQ(del(*client, "/projects/demo-a").status, 200);
  EXPECT_EQ(get(*client, "/health").body["initialized"], false);
}

TEST_F(SidecarSurface, RegistrationTakesBothFormsAndRepeats) {
  json four = {{"project_id", "demo-b"}, {"private_key_id", "k"}, {"private_key", "x"}, {"client_email", "e@x"}};
  EXPECT_EQ(post(*client, "/register-project", fake_credential("demo-a")).status, 200);
  EXPECT_EQ(post(*client, "/initialize", four).status, 200);
  EXPECT_EQ(post(*client, "/register-project", four).status, 200);
  EXPECT_EQ(get(*client, "/projects").body,
            json::array({{{"id", "demo-a"}, {"name", "demo-a"}}, {{"id", "demo-b"}, {"name", "demo-b"}}}));

  // The default project is the first registered; project_id picks another.
  get(*client, "/collections");
  get(*client, "/collections?project_id=demo-b");
  auto sent = google->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://fs.test/v1/projects/demo-a/databases/(default)/documents:listCollectionIds");
  EXPECT_EQ(sent[1].url, "https://fs.test/v1/projects/demo-b/databases/(default)/documents:listCollectionIds");
  bool owner = false;
  for (const auto &[k, v] : sent[0].headers) owner |= k == "Authorization" && v == "Bearer owner";
  EXPECT_TRUE(owner);
}

TEST_F(SidecarSurface, FailuresAnswerWithAnErrorText) {
  struct Case {
    const char *method, *path, *body;
    int status;
  } cases[] = {
      {"POST", "/register-project", "{\"project_id\":\"x\"}", 400},
      {"POST", "/register-project", "not json", 400},
      {"POST", "/register-project", "{\"project_id\":\"a/b\",\"client_email\":\"e\",\"private_key\":\"k\"}", 400},
      {"GET", "/collections", "", 404},               // nothing registered yet
      {"GET", "/collections?project_id=nope", "", 404},
      {"DELETE", "/projects/nope", "", 404},
      {"GET", "/no-such-endpoint", "", 404},
      {"PATCH", "/health", "{}", 405},
      {"GET", "/auth/users/x%zz", "", 400},
  };
  for (const auto &c : cases) {
    auto r = raw(c.method, c.path, {}, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << ' ' << c.path;
    json body = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << r->body;
  }
}

TEST_F(SidecarSurface, DocumentsAreNamedInRequestBodies) {
  register_project("demo-a");
  const std::string documents = "https://fs.test/v1/projects/demo-a/databases/(default)/documents";
  const std::string prefix = "projects/demo-a/databases/(default)/documents/my coll/";
  // Google's URLs would trim the blanks and refuse a long id once encoded; its bodies do not.
  for (const std::string &id : std::vector<std::string>{"a b", "what?", "#1", "100%", "çé漢", " sp", "tail\u00a0", std::string(1500, 'x')}) {
    SCOPED_TRACE(id.substr(0, 20));
    ASSERT_EQ(put(*client, "/documents/" + seg("my coll") + "/" + seg(id), {{"x", 1}}).status, 200);
    ASSERT_EQ(del(*client, "/documents/" + seg("my coll") + "/" + seg(id)).status, 200);
    auto sent = google->sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[sent.size() - 4].url, documents + ":batchGet");
    EXPECT_EQ(json::parse(sent[sent.size() - 4].body), json({{"documents", {prefix + id}}}));
    EXPECT_EQ(sent[sent.size() - 3].url, documents + ":commit");
    EXPECT_EQ(json::parse(sent[sent.size() - 3].body)["writes"][0]["update"]["name"], prefix + id);
    EXPECT_EQ(json::parse(sent[sent.size() - 2].body), json({{"documents", {prefix + id}}})) << "read back for the answer";
    EXPECT_EQ(sent.back().url, documents + ":commit");
    EXPECT_EQ(json::parse(sent.back().body), json({{"writes", {{{"delete", prefix + id}}}}}));
  }
  size_t before = google->sent().size();
  for (const char *bad : {"%2E", "%2E%2E", "a%2Fb"}) {
    auto r = raw("DELETE", std::string("/documents/c/") + bad, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  EXPECT_EQ(google->sent().size(), before) << "a refused id must not reach Google";
}

// Ids travel inside JSON request bodies: one that is not UTF-8 is refused by name on every
// route that puts one there, before anything reaches Google.
TEST_F(SidecarSurface, IdsThatAreNotUtf8AreRefusedByName) {
  register_project("demo-a");
  const std::string document = "Document id must be valid UTF-8", collection = "Collection id must be valid UTF-8",
                    user = "The user id must be valid UTF-8";
  struct Case {
    std::string method, path, body, error;
  } cases[] = {
      {"PUT", "/documents/c/%FF?mode=create", R"({"data":{"a":1}})", document},
      {"PUT", "/documents/c/%C0%AF?mode=replace", R"({"data":{"a":1}})", document},
      {"PUT", "/documents/c/a%ED%A0%80?mode=edit", R"({"data":{"a":1},"loaded":{}})", document},
      {"PUT", "/documents/%FF/d", R"({"a":1})", collection},
      {"DELETE", "/documents/c/%E2%82", "", document},
      {"POST", "/query/%FF", "{}", collection},
      {"POST", "/count/%F5%80%80%80", R"({"conditions":[]})", collection},
      {"GET", "/auth/users/%FF", "", user},
      {"PUT", "/auth/users/%FF", R"({"displayName":"x"})", user},
      {"DELETE", "/auth/users/%FF", "", user},
      {"GET", "/auth/users/email/a%FF%40x", "", "The e-mail address must be valid UTF-8"},
  };
  for (const auto &c : cases) {
    auto r = raw(c.method, c.path, {}, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 400) << c.method << ' ' << c.path << ' ' << r->body;
    EXPECT_EQ(json::parse(r->body)["error"], c.error) << c.method << ' ' << c.path;
  }
  EXPECT_EQ(google->sent().size(), 0u) << "a refused id must not reach Google";
}

TEST_F(SidecarSurface, GoogleFailuresKeepTheirMessage) {
  register_project("demo-a");
  struct Case {
    long upstream;
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {400, R"({"error":{"code":400,"message":"'IN' requires an ArrayValue.","status":"INVALID_ARGUMENT"}})", 400,
       "'IN' requires an ArrayValue."},
      {403, R"({"error":{"code":403,"message":"Missing or insufficient permissions."}})", 502,
       "Missing or insufficient permissions."},
      {500, "oops", 502, "Google answered with status 500"},
      {400, R"({"error":{"code":400,"message":"USER_NOT_FOUND"}})", 404,
       "There is no user record corresponding to the provided identifier."},
  };
  for (const auto &c : cases) {
    google->answer = [&](const HttpRequest &) { return HttpResponse{c.upstream, c.body}; };
    auto a = get(*client, "/collections");
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body["error"], c.message);
  }
  google->answer = [](const HttpRequest &request) -> HttpResponse {
    throw ApiError(502, "Could not reach " + request.url.substr(8, 7) + ": Couldn't connect to server");
  };
  auto a = get(*client, "/collections");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body["error"], "Could not reach fs.test: Couldn't connect to server");
}

TEST_F(SidecarSurface, WritesOnlyWhatChangedAndOnlyOverTheVersionItRead) {
  register_project("demo-a");
  const std::string name = "projects/demo-a/databases/(default)/documents/c/d";
  const json stored = {{"name", name},
                       {"fields", {{"b", {{"bytesValue", "AAE="}}}, {"n", {{"integerValue", "1"}}}, {"gone", {{"nullValue", nullptr}}}}},
                       {"updateTime", "2024-01-02T03:04:05.678901Z"}};
  std::string commit_answer;
  long commit_status = 200;
  google->answer = [&](const HttpRequest &request) {
    if (request.url.ends_with(":batchGet")) return HttpResponse{200, json::array({{{"found", stored}}}).dump()};
    return HttpResponse{commit_status, commit_answer.empty() ? "{}" : commit_answer};
  };

  ASSERT_EQ(put(*client, "/documents/c/d", {{"b", "AAE="}, {"n", 2}, {"new field", true}}).status, 200);
  json write = google->last_write();
  EXPECT_EQ(write["currentDocument"], json({{"updateTime", "2024-01-02T03:04:05.678901Z"}}));
  // The untouched bytes are not written at all; the removed field is named so it goes.
  EXPECT_EQ(write["updateMask"]["fieldPaths"], json::array({"n", "`new field`", "gone"}));
  EXPECT_EQ(write["update"]["fields"], json({{"n", {{"integerValue", "2"}}}, {"new field", {{"booleanValue", true}}}}));

  // The same data again: nothing to write, only the read and the read for the answer.
  size_t before = google->sent().size();
  auto same = put(*client, "/documents/c/d", {{"b", "AAE="}, {"n", 1}, {"gone", nullptr}});
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(same.body, json({{"success", true}, {"document", {{"documentId", "d"}, {"data", {{"b", "AAE="}, {"n", 1}, {"gone", nullptr}}}}}}));
  ASSERT_EQ(google->sent().size(), before + 2);
  for (size_t i = before; i < google->sent().size(); ++i) EXPECT_TRUE(google->sent()[i].url.ends_with(":batchGet"));

  // The write is made, but reading it back fails: still a success, without the document.
  int reads = 0;
  google->answer = [&](const HttpRequest &request) {
    if (!request.url.ends_with(":batchGet")) return HttpResponse{200, "{}"};
    return ++reads == 1 ? HttpResponse{200, json::array({{{"found", stored}}}).dump()} : HttpResponse{503, "unavailable"};
  };
  auto unread = put(*client, "/documents/c/d", {{"n", 5}});
  EXPECT_EQ(unread.status, 200);
  EXPECT_EQ(unread.body, json({{"success", true}}));
  google->answer = [&](const HttpRequest &request) {
    if (request.url.ends_with(":batchGet")) return HttpResponse{200, json::array({{{"found", stored}}}).dump()};
    return HttpResponse{commit_status, commit_answer.empty() ? "{}" : commit_answer};
  };

  struct Case {
    long status;
    const char *google_status;
    int expected;
  } cases[] = {{400, "FAILED_PRECONDITION", 409}, {404, "NOT_FOUND", 409}, {400, "INVALID_ARGUMENT", 400}};
  for (const auto &c : cases) {
    commit_status = c.status;
    commit_answer = json{{"error", {{"code", c.status}, {"message", "from Google"}, {"status", c.google_status}}}}.dump();
    auto a = put(*client, "/documents/c/d", {{"n", 3}});
    EXPECT_EQ(a.status, c.expected) << c.google_status;
    EXPECT_EQ(a.body["error"], c.expected == 409 ? "Document c/d was changed by someone else while it was being saved, so "
                                                   "nothing was saved. Reload it and make the edit again."
                                                 : "from Google")
        << c.google_status;
  }
}

TEST_F(SidecarSurface, CreatesOnlyWhereNoDocumentIs) {
  register_project("demo-a");
  std::string commit_answer = "{}";
  long commit_status = 200;
  google->answer = [&](const HttpRequest &request) {
    if (request.url.ends_with(":batchGet")) return HttpResponse{200, R"([{"missing":"c/new"}])"};
    return HttpResponse{commit_status, commit_answer};
  };
  ASSERT_EQ(put(*client, "/documents/c/new", {{"x", 1.0}}).status, 200);
  json write = google->last_write();
  EXPECT_EQ(write["currentDocument"], json({{"exists", false}}));
  EXPECT_FALSE(write.contains("updateMask"));
  EXPECT_EQ(write["update"]["fields"]["x"].dump(), R"({"doubleValue":1.0})");

  // Created by someone else after the read; and a missing database is not taken for that.
  struct Case {
    long status;
    const char *google_status;
    int expected;
  } cases[] = {{409, "ALREADY_EXISTS", 409}, {404, "NOT_FOUND", 404}};
  for (const auto &c : cases) {
    commit_status = c.status;
    commit_answer = json{{"error", {{"code", c.status}, {"message", "from Google"}, {"status", c.google_status}}}}.dump();
    EXPECT_EQ(put(*client, "/documents/c/new", {{"x", 1}}).status, c.expected) << c.google_status;
  }
}

TEST_F(SidecarSurface, RefusesForeignOriginsAndHosts) {
  struct Case {
    httplib::Headers headers;
    int status;
  } cases[] = {
      {{{"Origin", "quorvanta://localhost"}}, 200},
      {{}, 200}, // the native backend sends no Origin
      {{{"Origin", "http://127.0.0.1:1420"}}, 403}, // development origins only in a development build
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Host", "evil.example:" + std::to_string(sidecar->port())}}, 403},
      {{{"Host", "localhost:" + std::to_string(sidecar->port())}}, 200},
      {{{"Host", "127.0.0.1:1"}}, 403},
  };
  for (const auto &c : cases) {
    auto r = raw("GET", "/health", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << (c.headers.empty() ? "" : c.headers.begin()->second);
    if (c.status == 403) {
      EXPECT_TRUE(json::parse(r->body).contains("error"));
    }
  }
  // A refused origin gets no CORS grant and cannot register anything.
  auto r = raw("POST", "/register-project", {{"Origin", "https://evil.example"}}, fake_credential("demo-z").dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
  EXPECT_EQ(get(*client, "/projects").body, json::array());
}

TEST_F(SidecarSurface, AnswersPreflightsFromThePage) {
  auto r = raw("OPTIONS", "/documents/c/d",
               {{"Origin", "quorvanta://localhost"}, {"Access-Control-Request-Method", "PUT"},
                {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "quorvanta://localhost");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
  auto plain = raw("GET", "/health", {{"Origin", "quorvanta://localhost"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_header_value("Access-Control-Allow-Origin"), "quorvanta://localhost");
}

TEST_F(SidecarSurface, AnswersUncompressedOnLoopback) {
  // Compressing a large query answer with brotli takes longer than the query itself.
  register_project("demo-a");
  std::string docs;
  for (int i = 0; i < 200; ++i) {
    docs += std::string(i ? "," : "") + R"({"document":{"name":"projects/demo-a/databases/(default)/documents/c/d)" +
            std::to_string(i) + R"(","fields":{"s":{"stringValue":"some text to compress"}}}})";
  }
  google->answer = [&](const HttpRequest &) { return HttpResponse{200, "[" + docs + "]"}; };
  auto r = raw("POST", "/query/c", {{"Accept-Encoding", "br, gzip, deflate"}}, R"({"conditions":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  EXPECT_EQ(json::parse(r->body)["documents"].size(), 200u);
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
}

TEST_F(SidecarSurface, RefusesOversizedBodies) {
  register_project("demo-a");
  std::string big = "{\"x\":\"" + std::string(70 * 1024, 'a') + "\"}";
  auto r = raw("PUT", "/documents/c/d", {}, big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(json::parse(r->body)["error"], "Request body too large");
}

TEST_F(SidecarSurface, LogsOneLinePerRequestWithoutSecrets) {
  json credential = fake_credential("demo-a", "-----BEGIN PRIVATE KEY-----SECRETKEY");
  ASSERT_EQ(post(*client, "/register-project", credential).status, 200);
  put(*client, "/documents/c/d?project_id=demo-a", {{"password", "hunter2"}});
  get(*client, "/collections?project_id=nope");
  // The line is written after the answer has gone out; stopping the server waits for it.
  client.reset();
  sidecar.reset();
  std::string out = access.str(), err = errors.str();
  EXPECT_NE(out.find("POST /register-project 200 "), std::string::npos) << out;
  EXPECT_NE(out.find("PUT /documents/c/d 200 "), std::string::npos) << out;
  EXPECT_NE(out.find("GET /collections 404 "), std::string::npos) << out;
  EXPECT_NE(err.find("Project nope is not registered"), std::string::npos) << err;
  for (const std::string &log : {out, err}) {
    EXPECT_EQ(log.find("SECRETKEY"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("project_id="), std::string::npos);
  }
}

// Paths and messages quote what requests held; each record stays one line whatever that
// is: a line break in an id cannot begin a line of the sender's own, nor other control
// characters, or bytes that are not UTF-8, reach a terminal.
TEST_F(SidecarSurface, NoIdOrMessageBreaksALogLine) {
  register_project("demo-a");
  google->answer = [](const HttpRequest &request) {
    if (request.url.ends_with(":commit")) {
      return HttpResponse{409, R"({"error":{"code":409,"message":"exists","status":"ALREADY_EXISTS"}})"};
    }
    return HttpResponse{200, "{}"};
  };
  EXPECT_EQ(put(*client, "/documents/c/" + seg("x\nError: FORGED LINE") + "?mode=create", {{"data", {{"a", 1}}}}).status, 409);
  EXPECT_EQ(del(*client, "/projects/" + seg("p\r\x1b[2K\x7f\xc2\x9b\xff\\")).status, 404);
  // The line and paragraph separators and the direction controls, between their neighbours
  // U+2027, U+202F, U+2065 and U+206A, which are written as they are.
  EXPECT_EQ(del(*client, "/projects/" + seg("q\u2027\u2028\u2029\u202A\u202E\u202F\u2065\u2066\u2069\u206A")).status, 404);
  client.reset();
  sidecar.reset();
  EXPECT_EQ(errors.str(),
            "Error: PUT /documents/c/x%0AError%3A%20FORGED%20LINE 409: A document with the ID \"x\\nError: FORGED "
            "LINE\" already exists.\n"
            "Error: DELETE /projects/p%0D%1B%5B2K%7F%C2%9B%FF%5C 404: Project p\\r\\x1B[2K\\x7F\\u009B\\xFF\\\\ is not "
            "registered\n"
            "Error: DELETE /projects/" + seg("q\u2027\u2028\u2029\u202A\u202E\u202F\u2065\u2066\u2069\u206A") +
            " 404: Project q\u2027\\u2028\\u2029\\u202A\\u202E\u202F\u2065\\u2066\\u2069\u206A is not registered\n");
}

// A NUL in an id or a field name is part of the message: the answer keeps all of it, and
// the log line writes it as an escape.
TEST_F(SidecarSurface, MessagesKeepWhatFollowsANul) {
  register_project("demo-a");
  const std::string id("a\0b", 3), field("x\0y", 3);
  auto a = put(*client, "/documents/c/" + seg(id) + "?mode=edit", {{"data", {{"n", 2}}}, {"loaded", {{"n", 1}}}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body["error"], "Document c/" + id +
                                 " was deleted by someone else since it was opened, so nothing was saved. Reload the "
                                 "collection to see what is stored now.");
  a = put(*client, "/documents/c/d", {{field, {{"latitude", 91}, {"longitude", 0}}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "The geopoint in field `" + field +
                                 "` is out of range: latitude must be within [-90, 90] and longitude within [-180, 180]");
  client.reset();
  sidecar.reset();
  EXPECT_NE(errors.str().find("409: Document c/a\\x00b was deleted by someone else since it was opened"), std::string::npos)
      << errors.str();
  EXPECT_NE(errors.str().find("400: The geopoint in field `x\\x00y` is out of range: latitude"), std::string::npos)
      << errors.str();
}

// A line's length is bounded whatever a request held; the answer keeps the whole message.
TEST_F(SidecarSurface, ALogLineIsCutWithANoteOfWhatWasLeftOut) {
  register_project("demo-a");
  const std::string lead = "Error: PUT /documents/c/d 400: The timestamp in field `";
  const std::string rest = "` has nanoseconds out of range: they must be from 0 to 999999999";
  const std::size_t room = 8192 - lead.size();
  struct Case {
    std::string field;
    std::size_t kept; // bytes of the line before the note
  } cases[] = {
      {std::string(20000, 'f'), 8192},
      // A character or an escape that would straddle the limit is left out whole.
      {std::string(room - 1, 'f') + "\u00e9" + "tail", 8191},
      {std::string(room - 1, 'f') + "\n" + "tail", 8191},
      {std::string(room - 3, 'f') + std::string("\0", 1) + "tail", 8189},
  };
  for (const auto &c : cases) {
    auto a = put(*client, "/documents/c/d", {{c.field, {{"_seconds", 0}, {"_nanoseconds", 1000000000}}}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], "The timestamp in field `" + c.field + rest);
  }
  client.reset();
  sidecar.reset();
  std::istringstream lines(errors.str());
  for (const auto &c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::string whole = lead + c.field + rest;
    EXPECT_EQ(line, whole.substr(0, c.kept) + "\u2026 (" + std::to_string(whole.size() - c.kept) + " more bytes)");
  }
  EXPECT_EQ(lines.peek(), EOF);
}

// `levels` arrays one inside the other around `inner`.
std::string nested(int levels, const std::string &inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects one inside the other, the outermost first.
std::string maps(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

// Room for bodies nested 100,000 deep.
class RoomySurface : public SidecarSurface {
protected:
  void SetUp() override {
    max_body = 1 << 20;
    SidecarSurface::SetUp();
  }
};

TEST_F(RoomySurface, RefusesDeepNestingInEveryBodyAndKeepsServing) {
  register_project("demo-a");
  const std::string condition = R"({"conditions":[{"field":"a","operator":"==","value":)";
  struct Case {
    const char *method, *path;
    std::string body;
  } cases[] = {
      {"PUT", "/documents/c/d", R"({"a":)" + nested(30000) + "}"},
      {"PUT", "/documents/c/d", maps(30000)},
      {"POST", "/query/c", condition + nested(100000) + "}]}"},
      {"POST", "/count/c", condition + nested(100000) + "}]}"},
      {"PUT", "/auth/users/u1", R"({"customClaims":{"a":)" + nested(100000) + "}}"},
      {"POST", "/register-project", fake_credential("demo-b").dump().insert(1, R"("extra":)" + nested(100000) + ",")},
  };
  for (const auto &c : cases) {
    auto r = raw(c.method, c.path, {}, c.body);
    ASSERT_TRUE(r) << c.method << ' ' << c.path << ": the sidecar did not answer";
    EXPECT_EQ(r->status, 400) << c.method << ' ' << c.path;
    EXPECT_EQ(json::parse(r->body)["error"], "JSON body nests deeper than 64 levels") << c.path;
    EXPECT_EQ(get(*client, "/health").status, 200);
  }
  EXPECT_EQ(google->sent().size(), 0u) << "a refused body must not reach Google";
  EXPECT_EQ(get(*client, "/projects").body.size(), 1u);
}

TEST_F(SidecarSurface, NestingUpToTheBoundIsKept) {
  register_project("demo-a");
  // The document object is the first level.
  auto at_bound = raw("PUT", "/documents/c/d", {}, R"({"a":)" + nested(63) + "}");
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->status, 200) << at_bound->body;
  // A save reads the stored document first, commits the write, and reads it back.
  ASSERT_EQ(google->sent().size(), 3u);
  json value = google->last_write()["update"]["fields"]["a"];
  int depth = 0;
  for (; value.contains("arrayValue"); ++depth) value = value["arrayValue"]["values"][0];
  EXPECT_EQ(depth, 63);
  EXPECT_EQ(value, json({{"integerValue", "1"}}));

  auto beyond = raw("PUT", "/documents/c/d", {}, R"({"a":)" + nested(64) + "}");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 400);
  EXPECT_EQ(google->sent().size(), 3u);
}

TEST_F(SidecarSurface, MalformedBodiesAreAnsweredByPositionOnly) {
  const std::string start = R"({"project_id":"demo-a","client_email":"e@x","private_key":"-----BEGIN PRIVATE KEY-----\nMIIEvSECRETKEY)";
  struct Case {
    std::string body, error;
  } cases[] = {
      // Cut short inside the key: the position is one past the end.
      {start, "Invalid JSON body at byte " + std::to_string(start.size() + 1)},
      {start + R"(\qMORE"})", "Invalid JSON body at byte " + std::to_string(start.size() + 2)},
      {start + "" + R"("})", "Invalid JSON body at byte " + std::to_string(start.size() + 1)},
      {start + R"("} SECRETKEY)", "Invalid JSON body at byte " + std::to_string(start.size() + 4)},
      // The number's first byte.
      {R"({"private_key":"SECRETKEY","n":1e400})", "Invalid JSON body: a number at byte 32 is out of range"},
  };
  for (const auto &c : cases) {
    auto r = raw("POST", "/register-project", {}, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_EQ(json::parse(r->body)["error"], c.error) << c.body;
  }
  client.reset();
  sidecar.reset();
  for (const std::string &log : {access.str(), errors.str()}) {
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_EQ(log.find("MIIE"), std::string::npos) << log;
  }
  EXPECT_NE(errors.str().find("400: Invalid JSON body at byte"), std::string::npos) << errors.str();
}

TEST_F(SidecarSurface, QueryInputFaultsAreClientErrors) {
  register_project("demo-a");
  struct Case {
    const char *path, *body;
  } cases[] = {
      {"/query/c", R"({"limit":1e400})"},
      {"/count/c", R"({"conditions":[],"x":-1e400})"},
      {"/query/c", R"({"limit":1e300})"},
      {"/query/c", R"({"limit":-1e300})"},
      {"/query/c", R"({"limit":"5"})"},
      {"/query/c", R"({"orderBy":{"field":"a","direction":5}})"},
      {"/query/c", R"({"orderBy":{"field":"a","direction":null}})"},
      {"/count/c", R"({"conditions":[{"field":"a","operator":7}]})"},
      {"/count/c", R"({"conditions":[{"field":7,"operator":"=="}]})"},
  };
  for (const auto &c : cases) {
    auto r = raw("POST", c.path, {}, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.path << ' ' << c.body << ' ' << r->body;
    json body = json::parse(r->body);
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << r->body;
  }
  EXPECT_EQ(google->sent().size(), 0u);
}

class DevelopmentSurface : public SidecarSurface {
protected:
  void SetUp() override {
    allow_dev = true;
    SidecarSurface::SetUp();
  }
};

TEST_F(DevelopmentSurface, AdmitsTheDevelopmentServer) {
  for (const char *origin : {"http://127.0.0.1:1420", "http://localhost:1420", "quorvanta://localhost"}) {
    auto r = raw("GET", "/health", {{"Origin", origin}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << origin;
  }
  auto r = raw("GET", "/health", {{"Origin", "http://127.0.0.1:1421"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

} // namespace
} // namespace sidecar::testing
