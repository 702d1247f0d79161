// The page's alert and confirm boxes as the application's own message dialogs.
//
// Thread-safety: main loop only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// From now on, `view`'s alerts and confirms show as GTK message dialogs, modal on the view's
// window and titled `title` (the product name), with the page's text and "OK", or "Cancel"
// and "OK". WebKit's own box is drawn inside the view and titled "JavaScript - " and the page's
// address. Prompts and leave-page questions, which the page never asks, stay WebKit's.
//
// The box keeps within the screen: the text wraps at word or character, scrolls beyond half
// the screen's height, and a very long one is shortened (shell::dialog_text). Cancel is a
// confirm's default button, so Enter answers no: the page's confirms replace or delete.
//
// In the automation build, with QUORVANTA_AUTOMATION_DIALOG_DIR naming a folder, a test
// answers them there, since it cannot press a native dialog's buttons (nor can WebDriver's
// alert commands, which only reach WebKit's own box). Once a dialog is on screen the shell
// writes `dialog.json` in that folder: {"id": a text no other dialog has, "title", "text": as
// shown, "buttons": the labels in their order, "default": the default button's label or null,
// "modal", "transientFor": the label of the view's window when the dialog stands on it, else
// null, "geometry": {"screen": the monitor's work area, "box", "text": the text's visible
// area, "textScrolls": whether the text is taller than that, "buttons": one per label}}, each
// rectangle {x, y, width, height} in screen pixels. A file `answer` holding one of the labels
// presses that button; the shell removes both files before it does. A file `key` holding a
// GDK key name ("Return", "Escape") presses that key in the dialog as the keyboard would; the
// report stays until the dialog closes.
void show_script_dialogs_as_own(WebKitWebView* view, const std::string& title, const std::string& window_label);

}  // namespace shell::gtk
