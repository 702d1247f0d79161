// The native end of the command bridge.
//
// Wire form: the page POSTs to quorvanta://localhost/ipc/<command name percent-encoded as
// one path segment>. The body is the JSON argument object, or raw bytes for commands that
// take a body (the text-file write, whose `path` and `options` come as headers). The
// answer is 200 with the result as JSON text, or 400 (403 for a refused caller or grant)
// with the rejection message as a JSON string. Only our own page may call: the page shown
// in the calling view must be an allowed origin, and so must the request's Origin header
// when it has one (WebKit sends it on every cross-origin request). Every call carries the
// header `Quorvanta-Bridge: 1`, which a `no-cors` request (one that sends no Origin) cannot
// set. Texts that are not UTF-8 reach the page with U+FFFD in their place, and a body
// nested deeper than kMaxJsonDepth is refused before any command runs.
//
// Thread-safety: `handle` runs on the main loop; responders may settle from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_context.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"

namespace shell {

inline constexpr std::string_view kIpcPathPrefix = "/ipc/";
// The header every call must carry (name in lower case, as in BridgeRequest::headers).
inline constexpr std::string_view kBridgeHeader = "quorvanta-bridge";
inline constexpr std::string_view kBridgeHeaderValue = "1";

struct BridgeRequest {
  std::string path;         // the URI path, "/ipc/<encoded name>"
  std::string origin;       // the request's Origin header; empty when it had none
  std::string page_origin;  // origin of the page the calling view shows
  std::string window;       // label of the calling window
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct BridgeAnswer {
  int status;
  std::string body;
};

// The HTTP answer for a settled call. `ok`: `payload` is JSON text; otherwise `payload` is
// the message and `status` the error status to use.
BridgeAnswer encode_bridge_answer(bool ok, const std::string& payload, int error_status = 400);

// Responder status for a refusal (bad caller or missing grant).
inline constexpr int kRefusedStatus = 403;

class Bridge {
 public:
  // `settle_refused` lets the bridge report a refusal with kRefusedStatus; ordinary
  // rejections go through the responder.
  Bridge(const AppContext& context, std::vector<Plugin*> plugins, CommandHandler handler,
         std::shared_ptr<AppHandle> app, std::vector<std::string> allowed_origins);

  // Routes one call. `respond(status, body)` is used for refusals before any command runs;
  // `responder` settles everything else. Never throws: a fault while routing rejects the
  // call through `responder`.
  void handle(BridgeRequest request, std::shared_ptr<Responder> responder,
              const std::function<void(int status, std::string body)>& respond) const;

  bool origin_allowed(std::string_view origin) const;

 private:
  void route(BridgeRequest request, const std::shared_ptr<Responder>& responder,
             const std::function<void(int status, std::string body)>& respond) const;

  const AppContext& context_;
  std::vector<Plugin*> plugins_;
  CommandHandler handler_;
  std::shared_ptr<AppHandle> app_;
  std::vector<std::string> allowed_origins_;
};

// Splits "plugin:<plugin>|<command>"; false when `name` is not of that form.
bool split_plugin_command(std::string_view name, std::string& plugin, std::string& command);

}  // namespace shell
