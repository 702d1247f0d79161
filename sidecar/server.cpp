#include "sidecar/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sstream>
#include <thread>
#include <vector>

#include "sidecar/api_error.hpp"
#include "sidecar/auth_users.hpp"
#include "sidecar/connection_pool.hpp"
#include "sidecar/firestore.hpp"
#include "sidecar/http_server.hpp"
#include "sidecar/json_body.hpp"
#include "sidecar/page_json.hpp"
#include "sidecar/query_stream.hpp"
#include "sidecar/registry.hpp"
#include "sidecar/url.hpp"

namespace sidecar {
namespace {

using json = nlohmann::json;

struct Reply {
  Reply(int s, json b) : status(s), body(std::move(b)) {}
  // A ready JSON text, sent as it is.
  Reply(int s, std::nullptr_t, std::string t) : status(s), text(std::move(t)) {}
  int status;
  json body;
  std::string text; // sent instead of `body` when not empty
};

// One incoming call after routing: the decoded path parameters and the chosen project.
struct Call {
  const httplib::Request &request;
  const std::string &content; // the request body
  std::vector<std::string> params;
  Registry &registry;

  [[nodiscard]] std::string project_param() const {
    return request.has_param("project_id") ? request.get_param_value("project_id") : std::string();
  }
  [[nodiscard]] std::shared_ptr<Upstream> project() const { return registry.find(project_param()); }
  [[nodiscard]] json body() const {
    if (content.empty()) bad_request("The request needs a JSON body");
    return parse_json_body(content);
  }
};

using Handler = std::function<Reply(Call &)>;

struct Route {
  std::string method;
  std::vector<std::string> pattern; // "{}" stands for one parameter segment
  Handler handler;
};

bool matches(const std::vector<std::string> &pattern, const std::vector<std::string> &segments,
             std::vector<std::string> &params) {
  if (pattern.size() != segments.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "{}") {
      found.push_back(segments[i]);
    } else if (pattern[i] != segments[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

std::vector<std::string> split(const std::string &path) {
  std::vector<std::string> out;
  std::stringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

thread_local std::chrono::steady_clock::time_point request_started;

// httplib compresses "application/json" answers for clients that accept it; on the loopback
// interface that only costs time (brotli on a large query answer takes longer than the
// query). With the charset parameter the type is the same JSON, left uncompressed.
constexpr const char *kJsonType = "application/json; charset=utf-8";

bool takes_body(const std::string &method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// A log line quotes what requests held (paths, ids in messages), and the application reads
// our output line by line: a line break in an id would begin a line of the sender's choosing,
// and other control characters act on a terminal. So control characters (C0, DEL and C1),
// the Unicode line and paragraph separators (which some readers take for line ends), the
// direction controls (which make a viewer show the line's text in another order than it
// holds), bytes that are not UTF-8 and, to keep the escapes unambiguous, the backslash are
// written as escapes. A line holds at most kLogLineBytes of them; a note says how many bytes
// of the line were left out, so a huge id cannot make a line of megabytes.
constexpr std::size_t kLogLineBytes = 8 * 1024;

bool escaped_in_log(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

char32_t code_point(std::string_view utf8) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[k])); };
  switch (utf8.size()) {
  case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  case 4: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  default: return b(0);
  }
}

std::string log_text(std::string_view line) {
  std::string text;
  text.reserve(std::min(line.size(), kLogLineBytes));
  char escape[16];
  std::size_t i = 0;
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    const std::size_t n = utf8_length(line.substr(i));
    std::string_view piece;
    if (n == 0 || c < 0x20 || c == 0x7f) {
      const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
      if (!named) std::snprintf(escape, sizeof escape, "\\x%02X", c);
      piece = named ? named : escape;
    } else if (const char32_t point = code_point(line.substr(i, n)); n > 1 && escaped_in_log(point)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(point));
      piece = escape;
    } else {
      piece = c == '\\' ? std::string_view("\\\\") : line.substr(i, n);
    }
    if (text.size() + piece.size() > kLogLineBytes) break;
    text += piece;
    i += n == 0 ? 1 : n;
  }
  if (const std::size_t left = line.size() - i; left > 0) {
    text += "\u2026 (" + std::to_string(left) + (left == 1 ? " more byte)" : " more bytes)");
  }
  return text;
}

bool chunked(const httplib::Request &req) {
  const std::string coding = req.get_header_value("Transfer-Encoding");
  return coding.size() == 7 && strncasecmp(coding.c_str(), "chunked", 7) == 0;
}

} // namespace

struct Server::Impl {
  ServerOptions options;
  Registry registry;
  HttpServer http;
  std::vector<Route> routes;
  std::vector<std::string> origins;
  int bound_port = 0;
  std::mutex log_mutex;

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        registry(options.endpoints, options.transport ? options.transport : make_curl_transport()),
        http(options.limits) {
    origins = {"quorvanta://localhost"};
    if (options.allow_dev_origins) {
      origins.push_back("http://127.0.0.1:1420");
      origins.push_back("http://localhost:1420");
    }
    register_routes();
    configure();
  }

  std::ostream &out() { return options.access_log ? *options.access_log : std::cout; }
  std::ostream &err() { return options.error_log ? *options.error_log : std::cerr; }

  void add(const char *method, const std::string &path, Handler handler) {
    routes.push_back({method, split(path), std::move(handler)});
  }

  // Every endpoint, in one place.
  void register_routes() {
    add("GET", "/health", [this](Call &) {
      return Reply{200, {{"status", "ok"}, {"initialized", !registry.empty()}}};
    });
    auto register_project = [this](Call &call) {
      std::string id = registry.add(call.body());
      return Reply{200, {{"success", true}, {"projectId", id}}};
    };
    add("POST", "/initialize", register_project);
    add("POST", "/register-project", register_project);
    add("DELETE", "/projects/{}", [this](Call &call) {
      if (!registry.remove(call.params[0])) throw ApiError(404, "Project " + call.params[0] + " is not registered");
      return Reply{200, {{"success", true}}};
    });
    add("GET", "/projects", [this](Call &) { return Reply{200, registry.list()}; });
    add("GET", "/collections", [](Call &call) { return Reply{200, firestore::list_collections(*call.project())}; });
    add("POST", "/query/{}", [](Call &call) {
      auto project = call.project();
      return Reply{200, nullptr, firestore::run_query(*project, call.params[0], call.body())};
    });
    add("POST", "/count/{}", [](Call &call) {
      auto project = call.project();
      return Reply{200, firestore::count(*project, call.params[0], call.body())};
    });
    add("GET", "/generate-document-id", [](Call &call) {
      (void)call.project(); // an id is offered only for a project that exists here
      return Reply{200, {{"documentId", firestore::generate_document_id()}}};
    });
    add("PUT", "/documents/{}/{}", [this](Call &call) {
      auto project = call.project();
      const std::string mode = call.request.has_param("mode") ? call.request.get_param_value("mode") : "";
      const std::string &collection = call.params[0], &id = call.params[1];
      if (mode.empty()) {
        firestore::set_document(*project, collection, id, call.body());
      } else if (mode == "edit") {
        firestore::edit_document(*project, collection, id, call.body(), options.edit_retries);
      } else if (mode == "create" || mode == "replace") {
        firestore::copy_document(*project, collection, id, call.body(), mode == "replace");
      } else {
        bad_request("`mode` must be \"edit\", \"create\" or \"replace\"");
      }
      // The page shows the document as Firestore now holds it, read after the write: others'
      // changes to other fields included, timestamps cut to microseconds, references in the
      // form a query gives, however the user wrote them. The write has happened whatever this
      // read does: when it fails, or finds the document already gone again, the answer is a
      // success without the document.
      json answer = {{"success", true}};
      try {
        if (json document = firestore::read_page_document(*project, collection, id); !document.is_null()) {
          answer["document"] = std::move(document);
        }
      } catch (const std::exception &) {
      }
      return Reply{200, std::move(answer)};
    });
    add("DELETE", "/documents/{}/{}", [](Call &call) {
      firestore::delete_document(*call.project(), call.params[0], call.params[1]);
      return Reply{200, {{"success", true}}};
    });
    add("GET", "/auth/users", [](Call &call) {
      std::optional<int> size;
      if (call.request.has_param("pageSize") && !call.request.get_param_value("pageSize").empty()) {
        const std::string text = call.request.get_param_value("pageSize");
        int n = 0;
        bool digits = text.size() <= 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) n = std::stoi(text);
        if (!digits || n < 1 || n > 1000) bad_request("`pageSize` must be a whole number from 1 to 1000");
        size = n;
      }
      std::string token = call.request.has_param("pageToken") ? call.request.get_param_value("pageToken") : "";
      return Reply{200, auth_users::list(*call.project(), size, token)};
    });
    add("GET", "/auth/users/{}", [](Call &call) { return Reply{200, auth_users::get_by_uid(*call.project(), call.params[0])}; });
    add("PUT", "/auth/users/{}", [](Call &call) {
      auto project = call.project();
      return Reply{200, {{"user", auth_users::update(*project, call.params[0], call.body())["user"]}}};
    });
    add("DELETE", "/auth/users/{}", [](Call &call) {
      auth_users::remove(*call.project(), call.params[0]);
      return Reply{200, {{"success", true}}};
    });
    add("GET", "/auth/users/email/{}", [](Call &call) {
      return Reply{200, auth_users::get_by_email(*call.project(), call.params[0])};
    });
  }

  bool origin_allowed(const std::string &origin) const {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }

  bool host_allowed(const std::string &host) const {
    const std::string port = ":" + std::to_string(bound_port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"}) {
      if (host == std::string(name) + port) return true;
    }
    return false;
  }

  static void write_json(httplib::Response &res, int status, const json &body) {
    res.status = status;
    // Every integer stays exact for the page's reader, all 64 bits of them; invalid UTF-8
    // from upstream is replaced rather than failing the whole answer.
    res.set_content(page_json_text(body), kJsonType);
  }

  void write_error(httplib::Response &res, int status, const std::string &message, const httplib::Request &req,
                   const json &members = nullptr) {
    json body = members.is_object() ? members : json::object();
    body["error"] = message;
    write_json(res, status, body);
    write_log_line(err(), "Error: " + req.method + ' ' + raw_path(req) + ' ' + std::to_string(status) + ": " + message);
  }

  static std::string raw_path(const httplib::Request &req) { return req.target.substr(0, req.target.find('?')); }

  // Every line of both logs is written here, so that none can hold more than one line.
  void write_log_line(std::ostream &to, std::string_view line) {
    std::string text = log_text(line);
    text += '\n';
    std::lock_guard lock(log_mutex);
    to << text << std::flush;
  }

  void dispatch(const httplib::Request &req, httplib::Response &res, const std::string &content) {
    try {
      std::vector<std::string> segments = split_path(req.target);
      if (segments.size() == 1 && segments[0].empty()) segments.clear();
      bool path_known = false;
      for (auto &route : routes) {
        std::vector<std::string> params;
        if (!matches(route.pattern, segments, params)) continue;
        path_known = true;
        if (route.method != req.method) continue;
        Call call{req, content, std::move(params), registry};
        Reply reply = route.handler(call);
        if (!reply.text.empty()) {
          res.status = reply.status;
          // Sent from where it lies; its buffer serves the next large answer once sent.
          auto text = std::make_shared<std::string>(std::move(reply.text));
          res.set_content_provider(
              text->size(), kJsonType,
              [text](size_t offset, size_t length, httplib::DataSink &sink) {
                return sink.write(text->data() + offset, std::min(length, text->size() - offset));
              },
              [text](bool) { keep_answer_buffer(std::move(*text)); });
        } else {
          write_json(res, reply.status, reply.body);
        }
        return;
      }
      if (path_known) {
        write_error(res, 405, "Method not allowed", req);
      } else {
        write_error(res, 404, "Not found", req);
      }
    } catch (const ApiError &e) {
      write_error(res, e.status(), e.message(), req, e.members());
    } catch (const std::exception &e) {
      write_error(res, 500, std::string("Internal error: ") + e.what(), req);
    }
  }

  void configure() {
    http.new_task_queue = [n = options.worker_threads, most = options.max_connections] {
      return new ConnectionPool(static_cast<size_t>(n), static_cast<size_t>(most));
    };
    http.set_payload_max_length(options.max_body_bytes);
    http.set_keep_alive_max_count(1000);
    // Small answers must not wait for the peer's delayed acknowledgement.
    http.set_tcp_nodelay(true);
    // Only for the Keep-Alive header the library sends: the limits themselves are our own.
    http.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(options.limits.idle.count() / 1000)));

    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
      request_started = std::chrono::steady_clock::now();
      // The sidecar holds admin credentials: only our own page may drive it from a browser,
      // and only through an address that resolves here (no DNS rebinding).
      if (!host_allowed(req.get_header_value("Host"))) {
        write_error(res, 403, "Forbidden host", req);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.has_header("Origin")) {
        const std::string origin = req.get_header_value("Origin");
        if (!origin_allowed(origin)) {
          write_error(res, 403, "Forbidden origin", req);
          return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
        if (req.method == "OPTIONS") {
          res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
          res.set_header("Access-Control-Allow-Headers", "Content-Type");
          res.set_header("Access-Control-Max-Age", "600");
          res.status = 204;
          return httplib::Server::HandlerResponse::Handled;
        }
      } else if (req.method == "OPTIONS") {
        res.status = 204;
        return httplib::Server::HandlerResponse::Handled;
      }
      // Without a length or chunks the library would read the body until the peer hangs up.
      if (takes_body(req.method) && !req.has_header("Content-Length") && !chunked(req)) {
        write_error(res, 411, "The request needs a Content-Length header", req);
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    const std::string any = "[\\s\\S]*";
    http.Get(any, [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res, req.body); });
    // Bodies are read here: the library's own limit covers only a body sent with a
    // Content-Length, not a chunked one nor what a compressed one inflates to. The rest of a
    // body over the limit is read and dropped, as the library does for a declared length, so
    // that it is not taken for the next request on the connection.
    auto with_body = [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
      std::string content;
      bool too_large = false;
      bool complete = reader([&](const char *data, size_t size) {
        too_large = too_large || size > options.max_body_bytes - content.size();
        if (!too_large) content.append(data, size);
        return true;
      });
      if (too_large || res.status == 413) {
        write_error(res, 413, "Request body too large", req);
      } else if (!complete) {
        write_error(res, 400, "The request body could not be read", req);
      } else {
        dispatch(req, res, content);
      }
    };
    http.Post(any, with_body);
    http.Put(any, with_body);
    http.Delete(any, with_body);
    http.Patch(any, with_body);

    // Answers httplib makes itself (too large a body, a malformed request) get the error body too.
    http.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request &req,
                                                                      httplib::Response &res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      std::string text = res.status == 413   ? "Request body too large"
                         : res.status == 400 ? "Bad request"
                                             : "Request failed with status " + std::to_string(res.status);
      write_error(res, res.status, text, req);
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([this](const httplib::Request &req, httplib::Response &res, std::exception_ptr) {
      write_error(res, 500, "Internal error", req);
    });
    http.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
      // A request the library refused before routing (a malformed head) has no start time.
      char ms[32] = "-";
      if (request_started != std::chrono::steady_clock::time_point{}) {
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_started);
        std::snprintf(ms, sizeof ms, "%.1fms", elapsed.count());
        request_started = {};
      }
      write_log_line(out(), req.method + ' ' + raw_path(req) + ' ' + std::to_string(res.status) + ' ' + ms);
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Server::~Server() { stop(); }

bool Server::bind() {
  // The library's default also sets SO_REUSEPORT, which would let a second sidecar listen
  // on the same port beside the first; one listener per port is what the backend relies on.
  impl_->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (impl_->options.port == 0) {
    impl_->bound_port = impl_->http.bind_to_any_port(impl_->options.host);
  } else if (impl_->http.bind_to_port(impl_->options.host, impl_->options.port)) {
    impl_->bound_port = impl_->options.port;
  }
  if (impl_->bound_port <= 0) return false;
  impl_->http.widen_backlog();
  return true;
}

int Server::port() const { return impl_->bound_port; }

bool Server::run() { return impl_->http.listen_after_bind(); }

void Server::stop() {
  if (impl_) impl_->http.stop();
}

} // namespace sidecar
