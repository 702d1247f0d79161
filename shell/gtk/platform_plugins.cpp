// The plugins that need the desktop: the URL opener and the file dialogs.
#include <cstdlib>
#include <filesystem>

#include "shell/core/app_context.hpp"
#include "shell/core/grants.hpp"
#include "shell/core/plugin.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/windows.hpp"

namespace shell {

namespace {

// Checks and answers the page's "open_url" command; every other command returns false so it can go
// to other plugins.
class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Result<void> setup(PluginHost& host) override {
    host_ = &host;
    return {};
  }
  bool handle(PluginCall& call) override {
    // Each path below returns true once the call has been answered with a reject or a resolve.
    if (call.command != "open_url") return false;
    const auto url = call.args.is_object() ? call.args.find("url") : call.args.end();
    if (!call.args.is_object() || url == call.args.end() || !url->is_string()) {
      call.responder->reject("invalid args `url` for command `open_url`: expected a string");
      return true;
    }
    const std::string& text = url->get_ref<const std::string&>();
    // The URL goes past the context's opener rule before any launch, so a refused URL never
    // reaches the desktop.
    if (!host_->context().authority.opener_allows(text)) {
      call.responder->reject("not allowed to open url " + text);
      return true;
    }
    GError* error = nullptr;
    // On failure GLib may set `error`; its message goes into the rejection and the error is freed
    // afterwards.
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      call.responder->reject("failed to open url " + text + ": " + (error ? error->message : "unknown error"));
      if (error) g_error_free(error);
      return true;
    }
    call.responder->resolve(nullptr);
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

// GTK's glob patterns are case-sensitive; "*.csv" should also match "DATA.CSV".
std::string case_blind_pattern(const std::string& extension) {
  // Example: "csv" becomes "*.[cC][sS][vV]" and "mp3" becomes "*.[mM][pP]3". Characters with no
  // case, such as digits or '.', stay as they are. An empty extension gives "*.".
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Carries one save call from `handle` to its answer. It lives on the heap until finish_save
// deletes it.
struct PendingSave {
  std::shared_ptr<Responder> responder;
  PluginHost* host;
};

// Runs in the dialog's GLib callback, so nothing may be thrown out of it.
void finish_save(PendingSave* pending, const char* path) {
  settle_on_throw(*pending->responder, [&] {
    // A null path means the user cancelled, which resolves with null rather than rejecting.
    if (!path) {
      pending->responder->resolve(nullptr);
    } else if (!g_utf8_validate(path, -1, nullptr)) {
      // Linux file names are bytes, but the page's texts are Unicode: such a name could not
      // come back unchanged with the write, which would then go to another file.
      gchar* shown = g_utf8_make_valid(path, -1);
      pending->responder->reject(std::string("The file name ") + shown +
                                 " is not valid UTF-8; choose a name without such characters");
      g_free(shown);
    } else {
      // The path is admitted to the file scope before the page learns it.
      pending->host->fs_scope().admit(path);
      pending->responder->resolve(std::string(path));
    }
  });
  // Each PendingSave reaches finish_save exactly once, from the automation branch or the response
  // handler, so this is its only delete.
  delete pending;
}

class DialogPlugin final : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  Result<void> setup(PluginHost& host) override {
    host_ = &host;
    return {};
  }
  bool handle(PluginCall& call) override {
    if (call.command != "save") return false;
    // Defaults to an empty object, so the option lookups below also work when "options" is missing
    // or is not an object.
    nlohmann::json options = nlohmann::json::object();
    if (call.args.is_object()) {
      if (auto it = call.args.find("options"); it != call.args.end() && it->is_object()) options = *it;
    }
    // Allocated before the automation branch so that both ways of answering end in finish_save.
    auto* pending = new PendingSave{call.responder, host_};

#ifdef QUORVANTA_AUTOMATION
    // The window suite cannot click in a native dialog; the test build lets it name the
    // answer instead (empty: the user cancels).
    if (const char* answer = std::getenv("QUORVANTA_AUTOMATION_SAVE_PATH")) {
      // An empty value stands for a cancel and resolves with null.
      finish_save(pending, *answer ? answer : nullptr);
      return true;
    }
#endif

    std::string title = "Save File";
    if (auto it = options.find("title"); it != options.end() && it->is_string()) title = it->get<std::string>();
    // The new native dialog comes with a reference the caller owns. The response handler releases
    // it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), gtk::window_for_label(call.window),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK 3 overwrites silently unless asked to confirm.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
      // Example: "/home/u/report.csv" opens in /home/u with the name "report.csv". "report.csv"
      // and the relative "docs/report.csv" open in the home folder with only the file name filled
      // in.
      const std::filesystem::path proposed(it->get<std::string>());
      if (proposed.has_parent_path() && proposed.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      } else if (const char* home = g_get_home_dir()) {
        gtk_file_chooser_set_current_folder(chooser, home);
      }
      gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
    if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
      for (const auto& filter : *it) {
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        const auto name = filter.find("name");
        if (name != filter.end() && name->is_string()) gtk_file_filter_set_name(gtk_filter, name->get_ref<const std::string&>().c_str());
        if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
          for (const auto& extension : *extensions) {
            if (extension.is_string()) {
              gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension.get<std::string>()).c_str());
            }
          }
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
      }
    }
    // The unary + turns the capture-free lambda into a plain function pointer for G_CALLBACK. Any
    // response other than accept, including a cancel or a closed window, gives a null path.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                       gchar* path = response == GTK_RESPONSE_ACCEPT
                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                         : nullptr;
                       finish_save(static_cast<PendingSave*>(data), path);
                       // finish_save copies the path, so the string GTK allocated is freed here.
                       // g_free also accepts the null of a cancel.
                       g_free(path);
                       // Drops the reference taken at creation, so the dialog goes once it has
                       // answered.
                       g_object_unref(native);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Returns without settling. The responder is answered later from the response signal.
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

// Each call gives a fresh plugin; its host is set in setup, which must run before handle.
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell
