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

// Creates or replaces the whole document.
void set_document(Upstream &upstream, const std::string &collection, const std::string &id, const nlohmann::json &data);
void delete_document(Upstream &upstream, const std::string &collection, const std::string &id);

// 20 characters of [A-Za-z0-9] from OpenSSL's generator, without modulo bias.
std::string generate_document_id();

} // namespace sidecar::firestore
