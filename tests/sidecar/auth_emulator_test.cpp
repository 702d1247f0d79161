// Authentication endpoints against the real Auth emulator.
#include <gtest/gtest.h>

#include <set>

#include "support.hpp"

namespace sidecar::testing {
namespace {

// Every test here talks to the sidecar through `client` and, where noted, directly to the Auth
// emulator.
class AuthEmulator : public EmulatorTest {
protected:
  // `sep` lets the project parameter start a query with "?" or extend one with "&". The project is
  // passed through seg.
  std::string p(const std::string &sep = "?") const { return sep + "project_id=" + seg(project); }

  // Creates a user straight at the emulator, as a sign-up would.
  std::string sign_up(const std::string &email) {
    // Creates the user at the emulator with the "Bearer owner" header, bypassing the sidecar.
    // Callers therefore test only how the sidecar reads and edits users.
    httplib::Client emu("http://" + emulators().auth);
    auto r = emu.Post("/identitytoolkit.googleapis.com/v1/projects/" + project + "/accounts",
                      {{"Authorization", "Bearer owner"}},
                      json{{"email", email}, {"password", "secret123"}, {"displayName", "User " + email}}.dump(),
                      "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    // EXPECT rather than ASSERT lets the test go on. A failed sign-up returns an empty uid, which
    // then shows up as a mismatch.
    return r ? json::parse(r->body).value("localId", "") : "";
  }

  // Another admin's write, straight to the emulator.
  void update_at_emulator(const json &body) {
    // Stands in for a concurrent change made outside the sidecar, using the emulator's own field
    // names.
    httplib::Client emu("http://" + emulators().auth);
    auto r = emu.Post("/identitytoolkit.googleapis.com/v1/projects/" + project + "/accounts:update",
                      {{"Authorization", "Bearer owner"}}, body.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  }

  // Reads the user back through the sidecar, not the emulator, so the result is in the sidecar's
  // form.
  json user_of(const std::string &uid) { return get(*client, "/auth/users/" + seg(uid) + p()).body["user"]; }
};

// Five users at pageSize=2 page through until nextPageToken is empty. The final equality holds
// only if the project has no other users when the test starts.
TEST_F(AuthEmulator, PagesThroughAllUsersWithTokens) {
  std::set<std::string> created;
  for (int i = 0; i < 5; ++i) created.insert(sign_up("user" + std::to_string(i) + "@example.com"));
  std::set<std::string> seen;
  std::string token;
  int pages = 0;
  do {
    std::string path = "/auth/users" + p() + "&pageSize=2" + (token.empty() ? "" : "&pageToken=" + seg(token));
    auto a = get(*client, path);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    ASSERT_LE(a.body["users"].size(), 2u);
    // insert returns false in .second for a uid already seen, which catches a user listed on two
    // pages.
    for (const auto &u : a.body["users"]) EXPECT_TRUE(seen.insert(u["uid"]).second) << "listed twice";
    token = a.body.value("nextPageToken", "");
    // Caps the loop at 10 pages, so a token that never runs out fails the test instead of hanging
    // it.
    ASSERT_LT(++pages, 10);
  } while (!token.empty());
  EXPECT_EQ(seen, created);
  // Without pageSize a single call returns all five users. A pageSize of 0 is refused with 400.
  EXPECT_EQ(get(*client, "/auth/users" + p()).body["users"].size(), 5u);
  EXPECT_EQ(get(*client, "/auth/users" + p() + "&pageSize=0").status, 400);
}

TEST_F(AuthEmulator, FindsUsersByUidAndEmailInThePageForm) {
  std::string uid = sign_up("Find.Me+tag@example.com");
  for (const std::string &path : {"/auth/users/" + seg(uid), "/auth/users/email/" + seg("Find.Me+tag@example.com")}) {
    auto a = get(*client, path + p());
    ASSERT_EQ(a.status, 200) << path << a.body.dump();
    const json &u = a.body["user"];
    EXPECT_EQ(u["uid"], uid);
    // The address comes back lower-cased, yet the lookup used the mixed-case form and still found
    // the user.
    EXPECT_EQ(u["email"], "find.me+tag@example.com");
    EXPECT_EQ(u["emailVerified"], false);
    EXPECT_EQ(u["disabled"], false);
    EXPECT_EQ(u["displayName"], "User Find.Me+tag@example.com");
    EXPECT_EQ(u["providerData"][0]["providerId"], "password");
    EXPECT_TRUE(u["metadata"]["creationTime"].get<std::string>().ends_with(" GMT"));
    // The password hash and salt are absent from the user and, per the dump check, from anywhere
    // in the body.
    EXPECT_FALSE(u.contains("passwordHash"));
    EXPECT_FALSE(u.contains("salt"));
    EXPECT_EQ(a.body.dump().find("salt"), std::string::npos);
  }
  // The std::string wrap gives both list elements the same type, so the braced list deduces.
  for (const std::string &path : {std::string("/auth/users/no-such-uid"), "/auth/users/email/" + seg("nobody@example.com")}) {
    auto a = get(*client, path + p());
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_TRUE(a.body["error"].is_string());
  }
}

TEST_F(AuthEmulator, UpdatesAndReadsBack) {
  std::string uid = sign_up("edit@example.com");
  // Every editable field is set. The "account" claim is 2^53 + 1, which a double cannot hold
  // exactly.
  json update = {{"email", "edited@example.com"},   {"emailVerified", true},
                 {"displayName", "Edited Name"},     {"phoneNumber", "+15555550100"},
                 {"photoURL", "https://example.com/p.png"}, {"disabled", true},
                 {"password", "another-secret"},     {"customClaims", {{"admin", true}, {"level", 3}, {"teams", json::array({"a", "b"})}, {"account", 9007199254740993LL}}}};
  auto a = put(*client, "/auth/users/" + seg(uid) + p(), update);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  auto check = [&](const json &u) {
    EXPECT_EQ(u["email"], "edited@example.com");
    EXPECT_EQ(u["emailVerified"], true);
    EXPECT_EQ(u["displayName"], "Edited Name");
    EXPECT_EQ(u["phoneNumber"], "+15555550100");
    EXPECT_EQ(u["photoURL"], "https://example.com/p.png");
    EXPECT_EQ(u["disabled"], true);
    EXPECT_EQ(u["customClaims"], update["customClaims"]);
    // A password can be written but is never returned.
    EXPECT_FALSE(u.contains("password"));
  };
  check(a.body["user"]);
  check(get(*client, "/auth/users/" + seg(uid) + p()).body["user"]);
  // A claim beyond 2^53 reaches the page's built-in reader as a listed text.
  auto raw = client->Get("/auth/users/" + seg(uid) + p());
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->body.find(R"("account":"9007199254740993")"), std::string::npos) << raw->body;
  EXPECT_NE(raw->body.find(R"("bigIntegers":[["user","customClaims","account"]])"), std::string::npos) << raw->body;

  // Members left out stay as they were; null clears a display name.
  a = put(*client, "/auth/users/" + seg(uid) + p(), {{"displayName", nullptr}, {"disabled", false}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_FALSE(a.body["user"].contains("displayName"));
  EXPECT_EQ(a.body["user"]["disabled"], false);
  EXPECT_EQ(a.body["user"]["email"], "edited@example.com");
  // The second update did not name the claims, so they are unchanged.
  EXPECT_EQ(a.body["user"]["customClaims"], update["customClaims"]);

  // Claims given as a string, even one holding JSON, are refused, and "disabled" must be a
  // boolean.
  EXPECT_EQ(put(*client, "/auth/users/" + seg(uid) + p(), {{"customClaims", "[1]"}}).status, 400);
  EXPECT_EQ(put(*client, "/auth/users/" + seg(uid) + p(), {{"disabled", "yes"}}).status, 400);
  EXPECT_EQ(put(*client, "/auth/users/no-such-uid" + p(), {{"displayName", "x"}}).status, 404);
}

TEST_F(AuthEmulator, NullRemovesTheEmailAddressAndTheOtherEditsAreKept) {
  std::string uid = sign_up("drop-me@example.com");
  auto a = put(*client, "/auth/users/" + seg(uid) + p(),
               {{"email", nullptr}, {"displayName", "Kept Name"}, {"disabled", true}, {"customClaims", {{"tier", 1}}}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // Both the update's answer and a fresh read must show the same state.
  for (const json &u : {a.body["user"], user_of(uid)}) {
    EXPECT_FALSE(u.contains("email")) << u.dump();
    EXPECT_EQ(u["emailVerified"], false);
    EXPECT_EQ(u["displayName"], "Kept Name");
    EXPECT_EQ(u["disabled"], true);
    EXPECT_EQ(u["customClaims"], json({{"tier", 1}}));
  }
  // The address is free again, and the user can no longer be found by it.
  EXPECT_EQ(get(*client, "/auth/users/email/" + seg("drop-me@example.com") + p()).status, 404);
  // Signing up again with the removed address succeeds, so the address was released.
  EXPECT_FALSE(sign_up("drop-me@example.com").empty());
  // Removing an address the user no longer has is no failure.
  EXPECT_EQ(put(*client, "/auth/users/" + seg(uid) + p(), {{"email", nullptr}}).status, 200);
  // A number for the email is refused.
  EXPECT_EQ(put(*client, "/auth/users/" + seg(uid) + p(), {{"email", 7}}).status, 400);
}

TEST_F(AuthEmulator, APartialUpdateKeepsAnotherAdminsChanges) {
  std::string uid = sign_up("shared@example.com");
  // Another admin disables the account, sets a phone number and claims while our edit is open.
  update_at_emulator({{"localId", uid}, {"disableUser", true}, {"phoneNumber", "+15555550123"},
                      {"customAttributes", R"({"role":"auditor"})"}});
  // The update names only displayName, so the other admin's fields must survive it.
  auto a = put(*client, "/auth/users/" + seg(uid) + p(), {{"displayName", "Renamed"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  for (const json &u : {a.body["user"], user_of(uid)}) {
    EXPECT_EQ(u["displayName"], "Renamed");
    EXPECT_EQ(u["disabled"], true);
    EXPECT_EQ(u["phoneNumber"], "+15555550123");
    EXPECT_EQ(u["customClaims"], json({{"role", "auditor"}}));
    EXPECT_EQ(u["email"], "shared@example.com");
  }

  // An empty update writes nothing and answers the user as stored now.
  update_at_emulator({{"localId", uid}, {"displayName", "Their Name"}});
  a = put(*client, "/auth/users/" + seg(uid) + p(), json::object());
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["user"]["displayName"], "Their Name");
  EXPECT_EQ(a.body["user"]["disabled"], true);
  // Even an empty update checks that the user exists.
  EXPECT_EQ(put(*client, "/auth/users/no-such-uid" + p(), json::object()).status, 404);
}

TEST_F(AuthEmulator, DeletesUsers) {
  std::string uid = sign_up("gone@example.com");
  EXPECT_EQ(del(*client, "/auth/users/" + seg(uid) + p()).status, 200);
  EXPECT_EQ(get(*client, "/auth/users/" + seg(uid) + p()).status, 404);
  // A second delete of the same user finds nothing and answers 404 with an error message.
  auto a = del(*client, "/auth/users/" + seg(uid) + p());
  EXPECT_EQ(a.status, 404);
  EXPECT_TRUE(a.body["error"].is_string());
}

} // namespace
} // namespace sidecar::testing
