#include "shell/gtk/script_dialogs.hpp"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/dialog_text.hpp"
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
  GtkWidget* text = nullptr;  // the label showing the page's message
  std::string window_label;
#ifdef QUORVANTA_AUTOMATION
  std::string answer_dir;
  std::string id;
  guint poll = 0;
#endif
};

// The monitor the box will stand on: the parent window's, else the primary one.
GdkRectangle work_area(GtkWindow* parent) {
  GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GdkWindow* window = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 800, 600};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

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

// The answer file's text, once it is there; the file is taken.
bool take_file(const std::string& path, std::string& text) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return false;
  text.assign(contents, size);
  g_free(contents);
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  g_unlink(path.c_str());
  return true;
}

// The button labelled as the answer asks, once the answer is there.
GtkButton* answered_button(OpenDialog& open) {
  std::string label;
  if (!take_file(path_in(open, "answer"), label)) return nullptr;
  std::vector<GtkButton*> buttons;
  collect_buttons(open.box, buttons);
  for (GtkButton* button : buttons) {
    if (shown_label(button) == label) return button;
  }
  std::fprintf(stderr, "automation: the dialog has no button \"%s\"\n", label.c_str());
  return nullptr;
}

// A press and release of `keyval` queued for the box as the keyboard would send them, so
// that GTK's own key handling (focus, default button) decides what the key does.
void queue_key(GtkWidget* box, guint keyval) {
  GdkWindow* window = gtk_widget_get_window(box);
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = n_keys > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
  g_free(keys);
}

gboolean poll_answer(gpointer data) {
  auto& open = *static_cast<OpenDialog*>(data);
  GtkButton* button = nullptr;
  try {
    // A key leaves the report in place: should the key not close the box, the test sees it
    // still open. Closing removes the report (on_destroy).
    std::string key;
    if (take_file(path_in(open, "key"), key)) {
      const guint keyval = gdk_keyval_from_name(key.c_str());
      if (keyval == GDK_KEY_VoidSymbol) {
        std::fprintf(stderr, "automation: no key is named \"%s\"\n", key.c_str());
      } else {
        queue_key(open.box, keyval);
      }
      return G_SOURCE_CONTINUE;
    }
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

nlohmann::json rect_json(const GdkRectangle& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// Where `widget` lies on the screen.
GdkRectangle screen_rect(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int origin_x = 0;
  int origin_y = 0;
  if (GdkWindow* window = gtk_widget_get_window(top)) gdk_window_get_origin(window, &origin_x, &origin_y);
  return {origin_x + x, origin_y + y, allocation.width, allocation.height};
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
    const std::string text = gtk_label_get_text(GTK_LABEL(open.text));
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(box));
    const bool on_view_window = parent && GTK_WIDGET(parent) == gtk_widget_get_toplevel(GTK_WIDGET(open.view.get()));
    GtkWidget* default_widget = gtk_window_get_default_widget(GTK_WINDOW(box));
    nlohmann::json button_rects = nlohmann::json::array();
    for (GtkButton* button : buttons) button_rects.push_back(rect_json(screen_rect(GTK_WIDGET(button))));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(box), &frame);
    GtkWidget* scroller = gtk_widget_get_ancestor(open.text, GTK_TYPE_SCROLLED_WINDOW);
    GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    const nlohmann::json report = {
        {"id", open.id},
        {"title", gtk_window_get_title(GTK_WINDOW(box)) ? gtk_window_get_title(GTK_WINDOW(box)) : ""},
        {"text", text},
        {"buttons", labels},
        {"default", GTK_IS_BUTTON(default_widget) ? nlohmann::json(shown_label(GTK_BUTTON(default_widget)))
                                                  : nlohmann::json(nullptr)},
        {"modal", gtk_window_get_modal(GTK_WINDOW(box)) != FALSE},
        {"transientFor", on_view_window ? nlohmann::json(open.window_label) : nlohmann::json(nullptr)},
        {"geometry",
         {{"screen", rect_json(work_area(parent))},
          {"box", rect_json(frame)},
          {"text", rect_json(screen_rect(scroller))},
          {"textScrolls", gtk_adjustment_get_upper(vertical) > gtk_adjustment_get_page_size(vertical)},
          {"buttons", button_rects}}},
    };
    // An answer left over from an earlier dialog must not press this one.
    g_unlink(path_in(open, "answer").c_str());
    g_unlink(path_in(open, "key").c_str());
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

// The page's message in place of the message dialog's own label, which neither wraps an
// unbroken run of characters (a long document id made the box thousands of pixels wide)
// nor scrolls (a long text pushed the buttons off the screen). The text wraps at 60
// characters or the screen's width, and scrolls beyond half the screen's height.
GtkWidget* add_message(GtkMessageDialog* box, GtkWindow* parent, const std::string& shown) {
  GtkWidget* area = gtk_message_dialog_get_message_area(box);
  gtk_container_foreach(GTK_CONTAINER(area), [](GtkWidget* child, gpointer) { gtk_widget_hide(child); }, nullptr);

  GtkWidget* label = gtk_label_new(shown.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
  // Pango marks a break inside a word with a hyphen, which would read as part of an id.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);

  const GdkRectangle screen = work_area(parent);
  PangoFontMetrics* metrics = pango_context_get_metrics(gtk_widget_get_pango_context(label), nullptr, nullptr);
  const int char_width = std::max(1, std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                              pango_font_metrics_get_approximate_digit_width(metrics)) /
                                         PANGO_SCALE);
  pango_font_metrics_unref(metrics);
  // The room the box's icon, margins and borders take beside the text.
  constexpr int kBesideText = 120;
  gtk_label_set_max_width_chars(GTK_LABEL(label), std::clamp((screen.width - kBesideText) / char_width, 10, 60));

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), std::clamp(screen.height / 2, 60, 400));
  gtk_container_add(GTK_CONTAINER(scroller), label);
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroller)); GTK_IS_VIEWPORT(viewport)) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  }
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  gtk_widget_show_all(scroller);
  // A scrolled window is never shorter than its scroll bar, which left a one-line message
  // with a gap beneath it: only a text that needs it scrolls.
  int width = 0;
  int height = 0;
  gtk_widget_get_preferred_width(label, nullptr, &width);
  gtk_widget_get_preferred_height_for_width(label, width, nullptr, &height);
  if (height <= gtk_scrolled_window_get_max_content_height(GTK_SCROLLED_WINDOW(scroller))) {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
  }
  return label;
}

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
  std::string shown;
  try {
    // WebKit hands over UTF-8, but Pango would stop at the first bad byte.
    const char* message = webkit_script_dialog_get_message(script);
    const std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(message ? message : "", -1), g_free);
    shown = dialog_text(valid.get());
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
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, nullptr);
  gtk_window_set_title(GTK_WINDOW(box), attached.title.c_str());
  open->text = add_message(GTK_MESSAGE_DIALOG(box), parent, shown);
  // Every confirm the page asks replaces or deletes something, so Enter must not say yes;
  // GtkDialog also starts the focus on the default button.
  gtk_dialog_set_default_response(GTK_DIALOG(box), confirm ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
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
