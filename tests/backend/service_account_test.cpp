#include "src/lib/service_account.hpp"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/core/json_text.hpp"

namespace {

using quorvanta::AccountsMap;
using quorvanta::ServiceAccount;

struct ValueCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: accepted
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ReadFromValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ReadFromValue, AcceptsOrWordsTheError) {
  const auto& c = GetParam();
  auto account = quorvanta::service_account_from_value(nlohmann::json::parse(c.json));
  if (c.error) {
    ASSERT_FALSE(account.ok());
    EXPECT_EQ(account.error(), c.error);
  } else {
    ASSERT_TRUE(account.ok()) << account.error();
    EXPECT_EQ(*account, (ServiceAccount{"p", "k", "key", "e"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFromValue,
    testing::Values(
        ValueCase{"extra_members_dropped",
                  R"({"type":"service_account","project_id":"p","private_key_id":"k","private_key":"key",)"
                  R"("client_email":"e","client_id":7,"auth":{"x":[1]}})",
                  nullptr},
        ValueCase{"array_of_four", R"(["p","k","key","e"])", nullptr},
        ValueCase{"number_project_id",
                  R"({"project_id":123,"private_key_id":"k","private_key":"key","client_email":"e"})",
                  "invalid type: integer `123`, expected a string"},
        ValueCase{"missing_client_email", R"({"project_id":"p","private_key_id":"k","private_key":"key"})",
                  "missing field `client_email`"},
        ValueCase{"missing_two_names_the_first_in_field_order", R"({"project_id":"p","private_key_id":"k"})",
                  "missing field `private_key`"},
        ValueCase{"empty_object", "{}", "missing field `project_id`"},
        // Members of a generic value are visited by name: client_email comes before project_id.
        ValueCase{"errors_in_name_order", R"({"project_id":1,"client_email":false})",
                  "invalid type: boolean `false`, expected a string"},
        ValueCase{"null", "null", "invalid type: null, expected struct ServiceAccount"},
        ValueCase{"string", R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected struct ServiceAccount"},
        ValueCase{"float", "1.5", "invalid type: floating point `1.5`, expected struct ServiceAccount"},
        ValueCase{"whole_float", "2.0", "invalid type: floating point `2.0`, expected struct ServiceAccount"},
        ValueCase{"negative", "-4", "invalid type: integer `-4`, expected struct ServiceAccount"},
        ValueCase{"array_of_three", R"(["p","k","key"])",
                  "invalid length 3, expected struct ServiceAccount with 4 elements"},
        ValueCase{"array_of_five", R"(["p","k","key","e","x"])", "invalid length 5, expected fewer elements in array"},
        ValueCase{"array_element_not_text", R"(["p",{},"key","e"])", "invalid type: map, expected a string"},
        ValueCase{"nested_array_element", R"(["p",[],"key"])", "invalid type: sequence, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: read; the projects are then checked by `ids`
  std::vector<std::string> ids;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReadFromText : public testing::TestWithParam<TextCase> {};

TEST_P(ReadFromText, ReadsOrReportsWithPosition) {
  const auto& c = GetParam();
  auto accounts = quorvanta::accounts_from_text(c.text);
  if (c.error) {
    ASSERT_FALSE(accounts.ok());
    EXPECT_EQ(accounts.error(), c.error);
    return;
  }
  ASSERT_TRUE(accounts.ok()) << accounts.error();
  std::vector<std::string> ids;
  for (const auto& [id, account] : *accounts) ids.push_back(id + "=" + account.project_id);
  EXPECT_EQ(ids, c.ids);
}

#define REC(id) R"({"project_id":")" id R"(","private_key_id":"k","private_key":"key","client_email":"e"})"

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFromText,
    testing::Values(
        TextCase{"empty_file", "", "EOF while parsing a value at line 1 column 0", {}},
        TextCase{"empty_object", " \n{ }\n\t", nullptr, {}},
        TextCase{"two_forms", "{\"b\": " REC("b") ", \"a\": [\"a\",\"k\",\"key\",\"e\"]}", nullptr, {"a=a", "b=b"}},
        TextCase{"later_project_wins", "{\"a\": " REC("first") ", \"a\": " REC("second") "}", nullptr, {"a=second"}},
        // The key names the entry; the record's own project id is not compared with it.
        TextCase{"key_is_not_checked", "{\"x\": " REC("y") "}", nullptr, {"x=y"}},
        TextCase{"escapes", R"({"\u00e9\ud83d\ude00": ["a\n","k","key","e"]})", nullptr, {"\xC3\xA9\xF0\x9F\x98\x80=a\n"}},
        TextCase{"duplicate_field",
                 R"({"a": {"project_id":"a","project_id":"b","private_key_id":"k","private_key":"key","client_email":"e"}})",
                 "duplicate field `project_id` at line 1 column 36", {}},
        // In text the members are met in the order in which they stand.
        TextCase{"errors_in_text_order", R"({"a": {"project_id":1,"client_email":false}})",
                 "invalid type: integer `1`, expected a string at line 1 column 21", {}},
        TextCase{"position_on_later_line", "{\n  \"a\": {\n    \"project_id\": 5", 
                 "invalid type: integer `5`, expected a string at line 3 column 19", {}},
        TextCase{"missing_field", R"({"a": {"project_id":"a"}})", "missing field `private_key_id` at line 1 column 24", {}},
        TextCase{"array_of_three", R"({"a": ["a","k","key"]})",
                 "invalid length 3, expected struct ServiceAccount with 4 elements at line 1 column 21", {}},
        TextCase{"array_of_five", R"({"a": ["a","k","key","e","x"]})", "trailing characters at line 1 column 26", {}},
        TextCase{"not_an_object", "[]", "invalid type: sequence, expected a map at line 1 column 0", {}},
        TextCase{"record_is_text", R"({"a": "x"})", "invalid type: string \"x\", expected struct ServiceAccount at line 1 column 9", {}},
        TextCase{"skipped_member_must_be_well_formed", R"({"a": {"type": tru}})", "expected ident at line 1 column 19", {}},
        TextCase{"trailing_characters", "{} x", "trailing characters at line 1 column 4", {}},
        TextCase{"empty_array", R"({"a": [], })", "invalid length 0, expected struct ServiceAccount with 4 elements at line 1 column 8", {}},
        TextCase{"unterminated", R"({"a": )", "EOF while parsing a value at line 1 column 6", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAccounts, PrettyLayoutInFieldOrderWithoutFinalLineFeed) {
  AccountsMap accounts;
  accounts["b\xC3\xA9"] = ServiceAccount{"b\xC3\xA9", "id\"1", "-----BEGIN-----\nAB\\CD\n\x01", "s@b.example"};
  accounts["a"] = ServiceAccount{"a", "", "", ""};
  auto text = quorvanta::accounts_to_text(accounts);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"a\": {\n"
            "    \"project_id\": \"a\",\n"
            "    \"private_key_id\": \"\",\n"
            "    \"private_key\": \"\",\n"
            "    \"client_email\": \"\"\n"
            "  },\n"
            "  \"b\xC3\xA9\": {\n"
            "    \"project_id\": \"b\xC3\xA9\",\n"
            "    \"private_key_id\": \"id\\\"1\",\n"
            "    \"private_key\": \"-----BEGIN-----\\nAB\\\\CD\\n\\u0001\",\n"
            "    \"client_email\": \"s@b.example\"\n"
            "  }\n"
            "}");
  auto back = quorvanta::accounts_from_text(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, accounts);
  EXPECT_EQ(*quorvanta::accounts_to_text({}), "{}");
}

TEST(WriteAccounts, GenericValueHoldsTheFourMembersByName) {
  const auto value = quorvanta::service_account_to_value(ServiceAccount{"p", "k", "key", "e"});
  EXPECT_EQ(value.dump(), R"({"client_email":"e","private_key":"key","private_key_id":"k","project_id":"p"})");
}

// The file's reader and the bound that every JSON read by the native side keeps. A record
// stands two levels deep, so 62 more levels inside it are the most that is read.
TEST(ReadFromText, NestingBeyondTheBoundIsAnErrorNotACrash) {
  const auto with_extra = [](size_t levels) {
    return R"({"a": {"project_id":"a","private_key_id":"k","private_key":"key","client_email":"e","extra": )" +
           std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  ASSERT_EQ(shell::kMaxJsonDepth, 64u);
  EXPECT_TRUE(quorvanta::accounts_from_text(with_extra(62)).ok());
  for (const size_t levels : {63, 100000}) {
    auto deep = quorvanta::accounts_from_text(with_extra(levels));
    ASSERT_FALSE(deep.ok()) << levels;
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 155") << levels;
  }
}

// GTK sets the process's locale from the environment, so under a decimal-comma locale the
// C library reads "1.5" as 1 and may word numbers with a comma.
class DecimalCommaLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (uses_decimal_comma(name)) {
        name_ = name;
        break;
      }
    }
    if (name_.empty()) {
      // None installed: make one. A single-byte charset keeps localedef quick.
      char pattern[] = "/tmp/quorvanta-locale-XXXXXX";
      if (::mkdtemp(pattern)) {
        folder_ = pattern;
        const std::string command =
            "localedef -i de_DE -f ISO-8859-1 " + (folder_ / "de_DE.ISO-8859-1").string() + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ::setenv("LOCPATH", folder_.c_str(), 1);
        if (uses_decimal_comma("de_DE.ISO-8859-1")) {
          name_ = "de_DE.ISO-8859-1";
        } else {
          why_ = "localedef -i de_DE (status " + std::to_string(status) + ") gave no usable locale";
        }
      } else {
        why_ = "no temporary folder for localedef";
      }
    }
    std::setlocale(LC_ALL, before.c_str());
  }
  static void TearDownTestSuite() {
    ::unsetenv("LOCPATH");
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  void SetUp() override {
    if (name_.empty()) {
      std::fprintf(stderr, "SKIPPED: no decimal-comma locale could be installed or made: %s\n", why_.c_str());
      GTEST_SKIP() << "no decimal-comma locale: " << why_;
    }
    before_ = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, name_.c_str()), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    if (!before_.empty()) std::setlocale(LC_ALL, before_.c_str());
  }

 private:
  static bool uses_decimal_comma(const char* name) {
    return std::setlocale(LC_ALL, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",";
  }
  static inline std::string name_, why_;
  static inline std::filesystem::path folder_;
  std::string before_;
};

TEST_F(DecimalCommaLocale, NumbersAreReadAndWordedWithAPoint) {
  const std::pair<const char*, const char*> texts[] = {
      {R"({"a": {"project_id":1.5}})", "invalid type: floating point `1.5`, expected a string at line 1 column 23"},
      {R"({"a": {"project_id":-2.25e1}})", "invalid type: floating point `-22.5`, expected a string at line 1 column 27"},
      {R"({"a": {"project_id":1e400}})", "invalid type: floating point `inf`, expected a string at line 1 column 25"},
      {R"({"a": {"project_id":-1e400}})", "invalid type: floating point `-inf`, expected a string at line 1 column 26"},
      {R"({"a": {"project_id":1e-400}})", "invalid type: floating point `0.0`, expected a string at line 1 column 26"},
      {R"({"a": {"project_id":0.0001e404}})",
       "invalid type: floating point `inf`, expected a string at line 1 column 30"},
  };
  for (const auto& [text, error] : texts) {
    auto read = quorvanta::accounts_from_text(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), error);
  }
  auto parsed = shell::parse_json(R"({"project_id": 1.5})");
  ASSERT_TRUE(parsed.ok());
  auto from_value = quorvanta::service_account_from_value(*parsed);
  ASSERT_FALSE(from_value.ok());
  EXPECT_EQ(from_value.error(), "invalid type: floating point `1.5`, expected a string");
}

}  // namespace
