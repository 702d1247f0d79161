#include "shell/gtk/script_dialogs.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "shell/core/json_text.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk {

namespace {

struct Attached {
  std::string title;
  std::string window_label;
};

struct OpenDialog {
  // The script dialog's completion refers to its view, so the view stays until it is closed.
  GObjectPtr<WebKitWebView> view;
  WebKitScriptDialog* script = nullptr;
  GtkWidget* box = nullptr;
  std::string window_label;
#ifdef QUORVANTA_AUTOMATION
  std::string answer_dir;
  std::string id;
  guint poll = 0;
#endif
};

#ifdef QUORVANTA_AUTOMATION
void collect_buttons(GtkWidget* widget, std::vector<GtkButton*>& found) {
  if (GTK_IS_BUTTON(widget)) {
    found.push_back(GTK_BUTTON(widget));
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) { collect_buttons(child, *static_cast<std::vector<GtkButton*>*>(data)); },
        &found);
  }
}

// A button's label as it reads on screen: "_OK" shows as "OK", "__" as "_".
std::string shown_label(GtkButton* button) {
  const char* label = gtk_button_get_label(button);
  std::string text = label ? label : "";
  if (!gtk_button_get_use_underline(button)) return text;
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

std::string path_in(const OpenDialog& open, const char* name) { return open.answer_dir + "/" + name; }

// The button labelled as the answer asks, once the answer is there.
GtkButton* answered_button(OpenDialog& open) {
  const std::string answer_path = path_in(open, "answer");
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(answer_path.c_str(), &contents, &size, nullptr)) return nullptr;
  std::string label(contents, size);
  g_free(contents);
  while (!label.empty() && g_ascii_isspace(label.back())) label.pop_back();
  g_unlink(answer_path.c_str());
  std::vector<GtkButton*> buttons;
  collect_buttons(open.box, buttons);
  for (GtkButton* button : buttons) {
    if (shown_label(button) == label) return button;
  }
  std::fprintf(stderr, "automation: the dialog has no button \"%s\"\n", label.c_str());
  return nullptr;
}

gboolean poll_answer(gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  GtkButton* button = nullptr;
  try {
    button = answered_button(open);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "automation: cannot read the answer: %s\n", e.what());
  }
  if (!button) return G_SOURCE_CONTINUE;
  // The report goes first: the press may run the page on to its next dialog at once.
  g_unlink(path_in(open, "dialog.json").c_str());
  open.poll = 0;
  gtk_button_clicked(button);  // `open` is gone after this
  return G_SOURCE_REMOVE;
}

// Reports the dialog once it is on screen, read back from the window itself.
void on_mapped(GtkWidget* box, gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  if (!open.id.empty()) return;
  static unsigned opened = 0;
  try {
    // Unique across runs too: a test may restart the application between two dialogs.
    open.id = std::to_string(::getpid()) + "." + std::to_string(++opened);
    nlohmann::json labels = nlohmann::json::array();
    std::vector<GtkButton*> buttons;
    collect_buttons(box, buttons);
    for (GtkButton* button : buttons) labels.push_back(shown_label(button));
    gchar* primary = nullptr;
    g_object_get(box, "text", &primary, nullptr);
    const std::string text = primary ? primary : "";
    g_free(primary);
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(box));
    const bool on_view_window = parent && GTK_WIDGET(parent) == gtk_widget_get_toplevel(GTK_WIDGET(open.view.get()));
    const nlohmann::json report = {
        {"id", open.id},
        {"title", gtk_window_get_title(GTK_WINDOW(box)) ? gtk_window_get_title(GTK_WINDOW(box)) : ""},
        {"text", text},
        {"buttons", labels},
        {"modal", gtk_window_get_modal(GTK_WINDOW(box)) != FALSE},
        {"transientFor", on_view_window ? nlohmann::json(open.window_label) : nlohmann::json(nullptr)},
    };
    // An answer left over from an earlier dialog must not press this one.
    g_unlink(path_in(open, "answer").c_str());
    const std::string body = json_text(report);
    GError* error = nullptr;
    if (!g_file_set_contents(path_in(open, "dialog.json").c_str(), body.data(), static_cast<gssize>(body.size()),
                             &error)) {
      std::fprintf(stderr, "automation: cannot report the dialog: %s\n", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "automation: cannot report the dialog: %s\n", e.what());
    return;
  }
  open.poll = g_timeout_add(20, poll_answer, &open);
}
#endif

void on_response(GtkDialog* box, gint response, gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(open.script) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    // Escape and the window's close button count as "Cancel".
    webkit_script_dialog_confirm_set_confirmed(open.script, response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Also reached when the window goes first and takes the dialog with it: the page's script
// waits until its dialog is closed.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
#ifdef QUORVANTA_AUTOMATION
  if (open->poll != 0) {
    g_source_remove(open->poll);
    g_unlink(path_in(*open, "dialog.json").c_str());
  }
#endif
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data) {
  const auto& attached = *static_cast<const Attached*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  OpenDialog* open = nullptr;
  try {
    open = new OpenDialog;
    open->view = GObjectPtr<WebKitWebView>::ref(view);
    open->window_label = attached.window_label;
#ifdef QUORVANTA_AUTOMATION
    if (const char* dir = std::getenv("QUORVANTA_AUTOMATION_DIALOG_DIR")) open->answer_dir = dir;
#endif
  } catch (const std::exception&) {
    delete open;
    return FALSE;  // WebKit's own box then asks
  }
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_WARNING,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(box), attached.title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  open->script = webkit_script_dialog_ref(script);
  open->box = box;
  g_signal_connect(box, "response", G_CALLBACK(on_response), open);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroy), open);
#ifdef QUORVANTA_AUTOMATION
  if (!open->answer_dir.empty()) g_signal_connect(box, "map", G_CALLBACK(on_mapped), open);
#endif
  gtk_window_present(GTK_WINDOW(box));
  return TRUE;
}

}  // namespace

void show_script_dialogs_as_own(WebKitWebView* view, const std::string& title, const std::string& window_label) {
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), new Attached{title, window_label},
                        [](gpointer data, GClosure*) { delete static_cast<Attached*>(data); },
                        static_cast<GConnectFlags>(0));
}

}  // namespace shell::gtk
