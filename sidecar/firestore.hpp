#pragma once
// The Firestore operations the page needs, on one project. Each throws ApiError (400 for
// input the query cannot be built from, otherwise as Upstream reports). Thread-safe.
#include <string>

#include <nlohmann/json.hpp>

#include "sidecar/upstream.hpp"

namespace sidecar::firestore {

// Every top-level collection id, all pages.
nlohmann::json list_collections(Upstream &upstream);

// The structured query for `options` ({conditions, orderBy, limit}); `with_order_and_limit`
// false builds only the filter part (for counting).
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
void delete_document(Upstream &upstream, const std::string &collection, const std::string &id);

// 20 characters of [A-Za-z0-9] from OpenSSL's generator, without modulo bias.
std::string generate_document_id();

} // namespace sidecar::firestore
