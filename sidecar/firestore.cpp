#include "sidecar/firestore.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/api_error.hpp"
#include "sidecar/firestore_values.hpp"
#include "sidecar/query_stream.hpp"
#include "sidecar/url.hpp"

namespace sidecar::firestore {
namespace {

using json = nlohmann::json;

struct OperatorName {
  const char *page;
  const char *google;
  bool takes_list;
};

constexpr std::array<OperatorName, 10> kOperators{{
    {"==", "EQUAL", false},
    {"!=", "NOT_EQUAL", false},
    {"<", "LESS_THAN", false},
    {"<=", "LESS_THAN_OR_EQUAL", false},
    {">", "GREATER_THAN", false},
    {">=", "GREATER_THAN_OR_EQUAL", false},
    {"array-contains", "ARRAY_CONTAINS", false},
    {"in", "IN", true},
    {"not-in", "NOT_IN", true},
    {"array-contains-any", "ARRAY_CONTAINS_ANY", true},
}};

bool simple_segment(const std::string &s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

// Field path segments that are not plain identifiers are quoted so that blanks, dashes,
// dots or non-ASCII names address the same field.
std::string quoted_segment(const std::string &segment) {
  if (simple_segment(segment)) return segment;
  std::string out = "`";
  for (char c : segment) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out + '`';
}

// The page names nested fields by their dotted path.
std::string field_path(const json &field) {
  if (!field.is_string() || field.get<std::string>().empty()) bad_request("Every condition and ordering needs a field");
  const std::string text = field.get<std::string>();
  if (text == "__name__") return text;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t dot = text.find('.', pos);
    std::string segment = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (segment.empty()) bad_request("Invalid field path: " + text);
    if (!out.empty()) out += '.';
    out += quoted_segment(segment);
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return out;
}

// The double that the page shows with the same digits as the integer `value`, when that
// double is another number. The page prints a whole double beyond 2^53 as its shortest
// round-trip digits padded with zeros (2^60 as 1152921504606847000), so whoever types what
// the table shows may mean that double as much as the integer; any other integer (digits
// that are not such a double's, 1152921504606846976 itself) means only the integer.
std::optional<double> double_shown_alike(const json &value) {
  if (!value.is_number_integer()) return std::nullopt; // signed and unsigned alike
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt; // written as a double anyway
  }
  const std::int64_t n = value.get<std::int64_t>();
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (n >= -kExact && n <= kExact) return std::nullopt;
  const double d = static_cast<double>(n); // the nearest double, as reading the digits gives
  const auto digits = javascript_whole_number(d);
  if (!digits || *digits != std::to_string(n) || !(std::fabs(d) < 9223372036854775808.0)) return std::nullopt;
  if (static_cast<std::int64_t>(d) == n) return std::nullopt; // one number to Firestore
  return d;
}

// The integer of a condition that also stands for a double, for the refusals that name it.
struct Widened {
  std::string integer, double_text;
};

struct BuiltFilter {
  json filter;
  std::string google_operator; // as sent; empty for a unary filter
  std::string typed_operator;  // what the page's operator alone would have sent
  std::string field, page_operator;
  std::optional<Widened> widened;
  std::size_t typed_values = 1, sent_values = 1; // in the list, or 1 for a single value
};

BuiltFilter filter_for(const json &condition, const std::string &documents_name) {
  if (!condition.is_object()) bad_request("Every condition must be an object");
  std::string path = field_path(condition.contains("field") ? condition["field"] : json());
  auto op = condition.find("operator");
  if (op == condition.end() || !op->is_string()) bad_request("Every condition needs an operator");
  const OperatorName *name = nullptr;
  for (const auto &candidate : kOperators) {
    if (op->get<std::string>() == candidate.page) name = &candidate;
  }
  if (!name) bad_request("Unknown operator: " + op->get<std::string>());
  json value = condition.contains("value") ? condition["value"] : json();
  if (name->takes_list && !value.is_array()) {
    bad_request(std::string("The '") + name->page + "' operator needs a list of values");
  }
  const std::string field = condition["field"].get<std::string>(), google = name->google;
  BuiltFilter built{json(), google, google, field, name->page, std::nullopt};
  if (value.is_array()) built.typed_values = value.size();
  // Firestore compares with null only through its unary filters.
  if (value.is_null() && (google == "EQUAL" || google == "NOT_EQUAL")) {
    built.filter = {{"unaryFilter",
                     {{"op", google == "EQUAL" ? "IS_NULL" : "IS_NOT_NULL"}, {"field", {{"fieldPath", path}}}}}};
    built.google_operator.clear();
    return built;
  }
  auto convert = [&](const json &v) { return in_member(field, [&] { return to_firestore_value(v, documents_name); }); };
  auto note = [&](const json &integer, double d) {
    if (!built.widened) {
      built.widened = Widened{integer.dump(), std::to_string(static_cast<std::int64_t>(d))};
    }
  };
  json firestore_value;
  if (path == "__name__" && value.is_string()) {
    firestore_value = {{"referenceValue", documents_name + "/" + value.get<std::string>()}};
  } else if (name->takes_list) {
    // Each integer that the page also shows for a double brings that double into the list.
    json values = json::array();
    for (const auto &item : value) {
      values.push_back(convert(item));
      if (const auto d = double_shown_alike(item)) {
        values.push_back(json{{"doubleValue", *d}});
        note(item, *d);
      }
    }
    built.sent_values = values.size();
    firestore_value = {{"arrayValue", {{"values", std::move(values)}}}};
  } else if (const auto d = double_shown_alike(value)) {
    note(value, *d);
    const json integer = convert(value), as_double = {{"doubleValue", *d}};
    // Firestore compares integers and doubles on one exact number line, so a range that is to
    // take in (or leave out) both numbers is bounded by the smaller or the larger of them.
    const bool double_below = static_cast<std::int64_t>(*d) < value.get<std::int64_t>();
    const json &lower = double_below ? as_double : integer, &upper = double_below ? integer : as_double;
    if (google == "EQUAL" || google == "NOT_EQUAL" || google == "ARRAY_CONTAINS") {
      built.google_operator = google == "EQUAL" ? "IN" : google == "NOT_EQUAL" ? "NOT_IN" : "ARRAY_CONTAINS_ANY";
      built.sent_values = 2;
      firestore_value = {{"arrayValue", {{"values", json::array({integer, as_double})}}}};
    } else {
      firestore_value = google == "GREATER_THAN_OR_EQUAL" || google == "LESS_THAN" ? lower : upper;
    }
  } else {
    firestore_value = convert(value);
  }
  built.filter = {{"fieldFilter",
                   {{"field", {{"fieldPath", path}}}, {"op", built.google_operator}, {"value", firestore_value}}}};
  return built;
}

bool looks_for_one_of_several(const std::string &google) { return google == "IN" || google == "ARRAY_CONTAINS_ANY"; }

std::string widened_lead(const BuiltFilter &b) {
  const Widened &w = *b.widened;
  const bool list = b.page_operator == "in" || b.page_operator == "not-in" || b.page_operator == "array-contains-any";
  const bool excludes = b.typed_operator == "NOT_EQUAL" || b.typed_operator == "NOT_IN";
  return (list ? "The value " + w.integer + " of the '" + b.page_operator + "' condition on `" + b.field + "`"
               : "`" + b.field + "` " + b.page_operator + " " + w.integer) +
         " has to " + (excludes ? "exclude" : "match") + " two numbers, this integer and the double " + w.double_text +
         " that is shown with the same digits";
}

// The widened conditions may ask what Firestore refuses although the conditions as typed do
// not: 'not-in' beside 'in' or 'array-contains-any', or more values than it takes. Refused
// here, naming the cause, rather than with Firestore's words about operators the user never
// chose. Whatever the typed conditions already ask of Firestore is left to its own answer.
void check_widened(const std::vector<BuiltFilter> &built) {
  if (std::none_of(built.begin(), built.end(), [](const BuiltFilter &b) { return b.widened.has_value(); })) return;
  auto conflicts = [&](bool typed) {
    bool excluding = false, several = false;
    for (const auto &b : built) {
      const std::string &op = typed ? b.typed_operator : b.google_operator;
      excluding = excluding || op == "NOT_IN";
      several = several || looks_for_one_of_several(op);
    }
    return excluding && several;
  };
  if (conflicts(true)) return;
  if (conflicts(false)) {
    for (const auto &b : built) {
      if (!b.widened || b.google_operator == b.typed_operator) continue;
      const bool excluding = b.google_operator == "NOT_IN";
      for (const auto &other : built) {
        if (&other == &b) continue;
        if (excluding ? looks_for_one_of_several(other.google_operator) : other.google_operator == "NOT_IN") {
          bad_request(widened_lead(b) + ", and Firestore cannot combine that with the '" + other.page_operator +
                      "' condition on `" + other.field + "`. Remove one of the two conditions.");
        }
      }
    }
  }
  // Firestore's limits: values per list, and combinations of the lists' values in one query.
  auto over_limits = [&](bool typed) {
    double combinations = 1;
    for (const auto &b : built) {
      const std::string &op = typed ? b.typed_operator : b.google_operator;
      const std::size_t n = typed ? b.typed_values : b.sent_values;
      if (op == "NOT_IN" && n > 10) return true;
      if (!looks_for_one_of_several(op)) continue;
      if (n > 30) return true;
      combinations *= static_cast<double>(n);
    }
    return combinations > 30;
  };
  if (!over_limits(true) && over_limits(false)) {
    for (const auto &b : built) {
      if (b.widened) {
        bad_request(widened_lead(b) + ", and with it the query asks for more values than Firestore takes (at "
                    "most 30 in an 'in' or 'array-contains-any' list, 10 in a 'not-in' list and 30 combinations of "
                    "these in one query). Use fewer values.");
      }
    }
  }
}

// The document's full name, for request bodies. Ids travel in bodies, never in URLs: the
// emulator trims blanks (a no-break space too) from URL segments, so " sp" would reach "sp",
// and refuses URLs of about 4 KB, which a 1,500-byte id can pass once percent-encoded.
std::string document_name(Upstream &upstream, const std::string &collection, const std::string &id) {
  checked_segment(collection, "Collection id");
  checked_segment(id, "Document id");
  return upstream.documents_name() + "/" + collection + "/" + id;
}

struct StoredDocument {
  bool exists = false;
  json fields = json::object();
  json update_time;
};

StoredDocument read_document(Upstream &upstream, const std::string &name) {
  json body = {{"documents", json::array({name})}};
  json answer = upstream.firestore("POST", ":batchGet", &body);
  if (!answer.is_array()) answer = json::array({answer});
  for (const auto &element : answer) {
    if (!element.is_object()) continue;
    if (element.contains("missing")) return {};
    auto found = element.find("found");
    if (found == element.end() || !found->is_object()) continue;
    StoredDocument stored;
    stored.exists = true;
    if (auto fields = found->find("fields"); fields != found->end() && fields->is_object()) stored.fields = *fields;
    stored.update_time = found->value("updateTime", json());
    return stored;
  }
  throw ApiError(502, "Firestore answered the read without the document");
}

// A write's precondition no longer held: someone else wrote in between. NOT_FOUND counts only
// for a document that was there when read; otherwise it means that the database is missing.
bool precondition_failed(const ApiError &e, bool existed) {
  return e.reason() == "FAILED_PRECONDITION" || e.reason() == "ALREADY_EXISTS" || (existed && e.reason() == "NOT_FOUND");
}

std::string document_label(const std::string &collection, const std::string &id) { return collection + "/" + id; }

// {"documentId", "data"} as the query answers give a document; null for none.
json page_document(const StoredDocument &stored, const std::string &id, const std::string &documents_name) {
  if (!stored.exists) return nullptr;
  return {{"documentId", id}, {"data", from_firestore_fields(stored.fields, documents_name)}};
}

// A save refused because the stored document is not what the user started from: the answer
// carries it (null when there is none), so that the page can show what is stored now.
[[noreturn]] void refuse(const std::string &message, json document) {
  throw ApiError(409, message, "", {{"document", std::move(document)}});
}

std::string changed_while_saving_text(const std::string &collection, const std::string &id) {
  return "Document " + document_label(collection, id) +
         " was changed by someone else while it was being saved, so nothing was saved. "
         "Reload it and make the edit again.";
}

[[noreturn]] void changed_while_saving(const std::string &collection, const std::string &id) {
  throw ApiError(409, changed_while_saving_text(collection, id));
}

std::string field_list(const std::vector<std::string> &fields) {
  std::string names;
  for (const auto &field : fields) names += (names.empty() ? "`" : ", `") + field + "`";
  return std::string(fields.size() > 1 ? "fields " : "field ") + names;
}

// The pauses between the tries of an edit whose write lost the race to another write. They
// are random and grow, so that writers of other fields of one document fall out of step
// instead of colliding again, and they end within a bounded time, so a save under endless
// writes by others is still answered soon.
class Backoff {
public:
  explicit Backoff(std::chrono::milliseconds time_allowed) : deadline_(std::chrono::steady_clock::now() + time_allowed) {}

  // Waits before the next try; false, at once, when that try would start past the time allowed.
  bool wait() {
    thread_local std::minstd_rand random{std::random_device{}()};
    const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(1, longest_ms_)(random));
    if (std::chrono::steady_clock::now() + pause > deadline_) return false;
    std::this_thread::sleep_for(pause);
    longest_ms_ = std::min(longest_ms_ * 2, kLongestPauseMs);
    return true;
  }

private:
  static constexpr int kLongestPauseMs = 200;
  std::chrono::steady_clock::time_point deadline_;
  int longest_ms_ = 10;
};

void commit(Upstream &upstream, json write) {
  json body = {{"writes", json::array({std::move(write)})}};
  upstream.firestore("POST", ":commit", &body);
}

json object_member(const json &body, const char *member) {
  auto it = body.find(member);
  if (it == body.end() || !it->is_object()) bad_request(std::string("`") + member + "` must be a JSON object");
  return *it;
}

} // namespace

json list_collections(Upstream &upstream) {
  json ids = json::array();
  std::string token;
  for (int page = 0; page < 10000; ++page) {
    json body = {{"pageSize", 300}};
    if (!token.empty()) body["pageToken"] = token;
    json answer = upstream.firestore("POST", ":listCollectionIds", &body);
    if (auto list = answer.find("collectionIds"); list != answer.end() && list->is_array()) {
      for (const auto &id : *list) ids.push_back(id);
    }
    token = answer.value("nextPageToken", std::string());
    if (token.empty()) break;
  }
  return ids;
}

json structured_query(const std::string &collection, const json &options, const std::string &documents_name,
                      bool with_order_and_limit) {
  if (!options.is_object()) bad_request("The query must be a JSON object");
  checked_segment(collection, "Collection id");
  json query = {{"from", json::array({{{"collectionId", collection}}})}};

  json conditions = options.value("conditions", json::array());
  if (conditions.is_null()) conditions = json::array();
  if (!conditions.is_array()) bad_request("`conditions` must be a list");
  std::vector<BuiltFilter> built;
  for (const auto &condition : conditions) built.push_back(filter_for(condition, documents_name));
  check_widened(built);
  json filters = json::array();
  for (auto &b : built) filters.push_back(std::move(b.filter));
  if (filters.size() == 1) {
    query["where"] = filters[0];
  } else if (filters.size() > 1) {
    query["where"] = {{"compositeFilter", {{"op", "AND"}, {"filters", filters}}}};
  }
  if (!with_order_and_limit) return query;

  if (auto order = options.find("orderBy"); order != options.end() && !order->is_null()) {
    if (!order->is_object()) bad_request("`orderBy` must be an object");
    const json direction_value = order->value("direction", json("asc"));
    const std::string direction = direction_value.is_string() ? direction_value.get<std::string>() : "";
    if (direction != "asc" && direction != "desc") bad_request("`orderBy.direction` must be \"asc\" or \"desc\"");
    query["orderBy"] = json::array({{{"field", {{"fieldPath", field_path(order->value("field", json()))}}},
                                     {"direction", direction == "asc" ? "ASCENDING" : "DESCENDING"}}});
  }
  if (auto limit = options.find("limit"); limit != options.end() && !limit->is_null()) {
    // The range comes first: converting a double beyond it to an integer is undefined.
    const bool in_range = limit->is_number() && limit->get<double>() >= 0 &&
                          limit->get<double>() <= std::numeric_limits<std::int32_t>::max();
    const bool whole = in_range && limit->get<double>() == static_cast<double>(static_cast<std::int32_t>(limit->get<double>()));
    if (!whole) {
      bad_request("`limit` must be a whole number from 0 to 2147483647");
    }
    query["limit"] = static_cast<std::int32_t>(limit->get<double>());
  }
  return query;
}

std::string run_query(Upstream &upstream, const std::string &collection, const json &options) {
  const std::string documents_name = upstream.documents_name();
  json body = {{"structuredQuery", structured_query(collection, options, documents_name, true)}};
  QueryAnswerWriter writer(documents_name);
  upstream.firestore_streamed("POST", ":runQuery", &body, [&](std::string_view piece) { writer.feed(piece); });
  return writer.finish();
}

json count(Upstream &upstream, const std::string &collection, const json &body) {
  json request = {{"structuredAggregationQuery",
                   {{"structuredQuery", structured_query(collection, body, upstream.documents_name(), false)},
                    {"aggregations", json::array({{{"alias", "count"}, {"count", json::object()}}})}}}};
  json answer = upstream.firestore("POST", ":runAggregationQuery", &request);
  if (!answer.is_array()) answer = json::array({answer});
  for (auto &element : answer) {
    if (element.contains("error")) throw ApiError(502, element["error"].value("message", std::string("Count failed")));
    auto result = element.find("result");
    if (result == element.end()) continue;
    json value = (*result)["aggregateFields"]["count"];
    json n = from_firestore_value(value, upstream.documents_name());
    return {{"count", n.is_number() ? n : json(0)}};
  }
  return {{"count", 0}};
}

void set_document(Upstream &upstream, const std::string &collection, const std::string &id, const json &data) {
  if (!data.is_object()) bad_request("Document data must be a JSON object");
  const std::string documents_name = upstream.documents_name();
  const std::string name = document_name(upstream, collection, id);

  // The page sends every field in its own form, which cannot tell bytes from text, 49.0 from
  // 49 or NaN from null. The stored document decides: what the page sends back unchanged is
  // kept exactly as stored, and only the fields that differ are written.
  const StoredDocument stored = read_document(upstream, name);

  json fields = json::object();
  json mask = json::array();
  for (const auto &[field, value] : data.items()) {
    auto old = stored.fields.find(field);
    if (old != stored.fields.end() && same_page_value(value, from_firestore_value(*old, documents_name))) continue;
    fields[field] = in_member(field, [&] {
      return to_firestore_value_over(value, old == stored.fields.end() ? json() : *old, documents_name);
    });
    mask.push_back(quoted_segment(field));
  }
  for (const auto &[field, value] : stored.fields.items()) {
    if (!data.contains(field)) mask.push_back(quoted_segment(field));
  }
  // Nothing differs: the document already holds this data, and writing it again would only
  // risk what Firestore's reader does to values such as -0.0.
  if (stored.exists && mask.empty()) return;

  // One write, made only if the document is still the one just read: a change by someone
  // else in between fails the write instead of being overwritten.
  json write = {{"update", {{"name", name}, {"fields", std::move(fields)}}}};
  if (stored.exists) {
    write["updateMask"] = {{"fieldPaths", std::move(mask)}};
    write["currentDocument"] = {{"updateTime", stored.update_time}};
  } else {
    write["currentDocument"] = {{"exists", false}};
  }
  try {
    commit(upstream, std::move(write));
  } catch (const ApiError &e) {
    if (precondition_failed(e, stored.exists)) changed_while_saving(collection, id);
    throw;
  }
}

void edit_document(Upstream &upstream, const std::string &collection, const std::string &id, const json &body,
                   EditRetries retries) {
  if (!body.is_object()) bad_request("The save must be a JSON object");
  const json data = object_member(body, "data"), loaded = object_member(body, "loaded");
  const std::string documents_name = upstream.documents_name();
  const std::string name = document_name(upstream, collection, id);

  std::vector<std::string> changed;
  for (const auto &[field, value] : data.items()) {
    auto before = loaded.find(field);
    if (before == loaded.end() || !same_page_value(value, *before)) changed.push_back(field);
  }
  for (const auto &[field, value] : loaded.items()) {
    if (!data.contains(field)) changed.push_back(field);
  }
  if (changed.empty()) return;

  // The write carries the version it was checked against, so a change that lands between
  // the read and the write fails it; the check then runs again on what is stored now, and
  // only a change to one of the user's own fields stops the save.
  Backoff backoff(retries.time_allowed);
  for (bool last_try = false;;) {
    const StoredDocument stored = read_document(upstream, name);
    if (!stored.exists) {
      refuse("Document " + document_label(collection, id) +
                 " was deleted by someone else since it was opened, so nothing was saved. "
                 "Reload the collection to see what is stored now.",
             nullptr);
    }
    std::vector<std::string> theirs;
    json fields = json::object();
    json mask = json::array();
    for (const auto &field : changed) {
      const auto now = stored.fields.find(field);
      const auto before = loaded.find(field), mine = data.find(field);
      const json stored_value = now == stored.fields.end() ? json() : from_firestore_value(*now, documents_name);
      // Someone else has already made the user's change (the same value, or the same removal):
      // no conflict, and nothing to write.
      if (now == stored.fields.end() ? mine == data.end() : mine != data.end() && same_page_value(stored_value, *mine)) {
        continue;
      }
      const bool as_loaded = now == stored.fields.end()
                                 ? before == loaded.end()
                                 : before != loaded.end() && same_page_value(stored_value, *before);
      if (!as_loaded) {
        theirs.push_back(field);
        continue;
      }
      mask.push_back(quoted_segment(field));
      if (mine == data.end()) continue; // removed: in the mask, absent from the fields
      fields[field] = in_member(field, [&] {
        return to_firestore_value_over(*mine, now == stored.fields.end() ? json() : *now, documents_name);
      });
    }
    if (!theirs.empty()) {
      refuse("Document " + document_label(collection, id) + " was changed by someone else since it was opened (" +
                 field_list(theirs) + "), so nothing was saved. Reload it and make the edit again.",
             page_document(stored, id, documents_name));
    }
    if (mask.empty()) return;
    if (last_try) refuse(changed_while_saving_text(collection, id), page_document(stored, id, documents_name));

    json write = {{"update", {{"name", name}, {"fields", std::move(fields)}}},
                  {"updateMask", {{"fieldPaths", std::move(mask)}}},
                  {"currentDocument", {{"updateTime", stored.update_time}}}};
    try {
      commit(upstream, std::move(write));
      return;
    } catch (const ApiError &e) {
      if (!precondition_failed(e, true)) throw;
    }
    // Out of time, the document is read once more, so that the refusal names a change to the
    // user's own fields when there is one and carries what is stored now.
    last_try = !backoff.wait();
  }
}

void copy_document(Upstream &upstream, const std::string &collection, const std::string &id, const json &body,
                   bool replace) {
  if (!body.is_object()) bad_request("The save must be a JSON object");
  const json data = object_member(body, "data");
  const std::string documents_name = upstream.documents_name();
  const std::string name = document_name(upstream, collection, id);

  // The copy's values are the page's forms of the source's; where one still equals the
  // source's stored value, that stored value is written, kind and all.
  StoredDocument source;
  std::optional<json> loaded; // the source's data as the dialog opened it
  if (auto from = body.find("source"); from != body.end() && !from->is_null()) {
    if (!from->is_string()) bad_request("`source` must be a document id");
    const std::string source_id = from->get<std::string>();
    if (auto it = body.find("loaded"); it != body.end() && !it->is_null()) loaded = object_member(body, "loaded");
    source = read_document(upstream, document_name(upstream, collection, source_id));
    // What the user left as the dialog showed it must still be stored so in the source, or
    // its stored kind is no longer known: bytes would be written as text, NaN as null.
    if (loaded) {
      if (!source.exists) {
        refuse("Document " + document_label(collection, source_id) +
                   ", which this copy was made from, was deleted since the copy was opened, so nothing was saved. "
                   "Reload the collection and make the copy again.",
               nullptr);
      }
      std::vector<std::string> theirs;
      for (const auto &[field, value] : data.items()) {
        const auto before = loaded->find(field);
        if (before == loaded->end() || !same_page_value(value, *before)) continue; // the user's own value
        const auto now = source.fields.find(field);
        if (now == source.fields.end() || !same_page_value(from_firestore_value(*now, documents_name), *before)) {
          theirs.push_back(field);
        }
      }
      if (!theirs.empty()) {
        refuse("Document " + document_label(collection, source_id) +
                   ", which this copy was made from, was changed by someone else since the copy was opened (" +
                   field_list(theirs) + "), so nothing was saved. Reload it and make the copy again.",
               page_document(source, source_id, documents_name));
      }
    }
  }
  json fields = json::object();
  for (const auto &[field, value] : data.items()) {
    auto old = source.fields.find(field);
    // A field the user added in the dialog is a new value, even where the source has gained a
    // field of that name since.
    const bool over = old != source.fields.end() && (!loaded || loaded->contains(field));
    fields[field] =
        in_member(field, [&] { return to_firestore_value_over(value, over ? *old : json(), documents_name); });
  }
  json write = {{"update", {{"name", name}, {"fields", std::move(fields)}}}};
  if (!replace) write["currentDocument"] = {{"exists", false}};
  try {
    commit(upstream, std::move(write));
  } catch (const ApiError &e) {
    if (!replace && e.reason() == "ALREADY_EXISTS") {
      throw ApiError(409, "A document with the ID \"" + id + "\" already exists.", "", {{"exists", true}});
    }
    throw;
  }
}

json read_page_document(Upstream &upstream, const std::string &collection, const std::string &id) {
  return page_document(read_document(upstream, document_name(upstream, collection, id)), id, upstream.documents_name());
}

void delete_document(Upstream &upstream, const std::string &collection, const std::string &id) {
  commit(upstream, {{"delete", document_name(upstream, collection, id)}});
}

std::string generate_document_id() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  while (id.size() < 20) {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw ApiError(500, "No random source available");
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: bytes above it would favour the first letters.
      if (b < 248 && id.size() < 20) id += alphabet[b % 62];
    }
  }
  return id;
}

} // namespace sidecar::firestore
