#pragma once
// The Firestore operations the page needs, on one project. Each throws ApiError (400 for
// input the query or the write cannot be built from, a value Firestore cannot hold among
// them, named by its field and its place inside maps and lists: "The reference in field
// `m.inner` does not name a document: "<path>". A reference is ...", "The timestamp in field
// `l[1]` is out of range: ..."; otherwise as Upstream reports). Thread-safe.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/upstream.hpp"

namespace sidecar::firestore {

// Every top-level collection id, all pages.
nlohmann::json list_collections(Upstream &upstream);

// The structured query for `options` ({conditions, orderBy, limit}); `with_order_and_limit`
// false builds only the filter part (for counting). An integer condition value beyond 2^53
// that is a double's shortest round-trip digits padded with zeros (javascript_whole_number),
// as the page shows that double, looks for the double as well: == and array-contains match
// either number, != excludes both, in / not-in / array-contains-any lists gain the double,
// and a range is bounded by the smaller (>=, <) or the larger (<=, >) of the two. Where only
// those doubles would make Firestore refuse the query, throws ApiError(400) naming the
// condition: "`g` == 1152921504606847000 has to match two numbers, this integer and the
// double 1152921504606846976 that is shown with the same digits, and Firestore cannot combine
// that with the 'not-in' condition on `s`. Remove one of the two conditions." (or "... has
// to exclude ..." for != and not-in; "The value N of the 'in' condition on `g` has to ..."
// for a list), or "..., and with it the query asks for more values than Firestore takes (at
// most 30 in an 'in' or 'array-contains-any' list, 10 in a 'not-in' list and 30 combinations
// of these in one query). Use fewer values."
nlohmann::json structured_query(const std::string &collection, const nlohmann::json &options,
                                const std::string &documents_name, bool with_order_and_limit);

// {"documents": [{"documentId", "data"}, ...]} in Firestore's order, as JSON text.
std::string run_query(Upstream &upstream, const std::string &collection, const nlohmann::json &options);

// {"count": n} for the documents matching `body.conditions`.
nlohmann::json count(Upstream &upstream, const std::string &collection, const nlohmann::json &body);

// Creates the document, or makes the stored one hold exactly `data`. Fields whose page value
// is unchanged keep their stored Firestore value untouched (see to_firestore_value_over), and
// only differing fields are written. The stored document is read first and the write is made
// only if it is still that version: a change by someone else in between throws ApiError(409)
// "Document <collection>/<id> was changed by someone else while it was being saved, so
// nothing was saved. Reload it and make the edit again."
void set_document(Upstream &upstream, const std::string &collection, const std::string &id, const nlohmann::json &data);

// How long an edit whose write keeps losing the race to other writes goes on being tried,
// counted from the start of the save. The service uses the default; tests give one that
// suits what they race against.
struct EditRetries {
  std::chrono::milliseconds time_allowed{3000};
};

// The edit dialog's save: `body` is {"data": the edited data, "loaded": the data as the dialog
// opened it}. Writes only the top-level fields that differ between the two (changed, added or
// removed), each over its stored value (to_firestore_value_over), and leaves every other field
// as stored, whoever wrote it; nothing at all when nothing differs. A field that someone else
// has meanwhile given the user's value, or removed as the user did, is left as it is. When
// one of the other fields no longer holds its loaded value, throws ApiError(409) "Document
// <collection>/<id> was changed by someone else since it was opened (field `a`|fields `a`,
// `b`), so nothing was saved. Reload it and make the edit again."; when the document is gone,
// ApiError(409) "Document <collection>/<id> was deleted by someone else since it was opened,
// so nothing was saved. Reload the collection to see what is stored now." A write that loses
// the race to another write is tried again after a pause, for up to `retries.time_allowed`; then
// ApiError(409) "Document <collection>/<id> was changed by someone else while it was being
// saved, so nothing was saved. Reload it and make the edit again." Nothing is written in any
// of these cases, and each 409 has the member "document": the stored document as last read
// (in read_page_document's form), or null when there is none.
void edit_document(Upstream &upstream, const std::string &collection, const std::string &id, const nlohmann::json &body,
                   EditRetries retries = {});

// The duplicate dialog's save: `body` is {"data": the copy's data, "source": optional id of the
// copied document in the same collection, "loaded": optional, the source's data as the dialog
// opened it}. Each value is written over the source's stored value of the same field, so what
// the user left as it was keeps the source's kinds. With `loaded`, every value the user left
// as loaded must still be stored so in the source, or nothing is written: ApiError(409)
// "Document <collection>/<source>, which this copy was made from, was changed by someone else
// since the copy was opened (field `a`|fields `a`, `b`), so nothing was saved. Reload it and
// make the copy again." with the member "document" (the source as stored), or, for a source
// that is gone, "Document <collection>/<source>, which this copy was made from, was deleted
// since the copy was opened, so nothing was saved. Reload the collection and make the copy
// again." with "document": null. Without `replace` the document must not exist yet: a taken
// id throws ApiError(409) "A document with the ID "<id>" already exists." with the member
// {"exists": true}, and nothing is written. With `replace` an existing document is replaced
// whole.
void copy_document(Upstream &upstream, const std::string &collection, const std::string &id, const nlohmann::json &body,
                   bool replace);

// The document as the query answers give it, {"documentId", "data"}, or null when there is none.
nlohmann::json read_page_document(Upstream &upstream, const std::string &collection, const std::string &id);

// Removes the document (none there is no failure).
void delete_document(Upstream &upstream, const std::string &collection, const std::string &id);

// 20 characters of [A-Za-z0-9] from OpenSSL's generator, without modulo bias.
std::string generate_document_id();

} // namespace sidecar::firestore
