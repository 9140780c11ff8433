/*
 * Shows the native file choosers and a confirmation dialog, opens files in the user's default
 * program and finds a starting folder for saving. The functions that take a callback queue their
 * GTK work through run_on_main and return no result themselves. For a dialog, the callback travels
 * in a heap object as signal data until the response handler takes it over, disposes of the dialog
 * and calls it.
 */
#include "platform/dialogs.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "platform/gtk/state.hpp"
#include "platform/launch_context.hpp"

namespace tw {
namespace {

// The page window is the program's only top-level window holding a web
// view; dialogs and other helper windows hold none.
GtkWindow* page_window() {
  // The list itself is ours to free, but the windows in it are only borrowed. Without a page
  // window the result is null, and the dialogs then open without a parent.
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // GTK also lists popup windows such as menus and tooltips here, and those can't be the page
    // window.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = window;
  }
  g_list_free(windows);
  return found;
}

// A GTK signal carries a single pointer as its data, so the callback is boxed here. The response
// handler puts the box in a unique_ptr, which frees it on every way out; a second response with
// the same pointer would therefore use freed memory.
template <typename Done>
struct Pending {
  Done done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    // A file without a local path (a remote location) cannot be attached.
    if (gchar* path = g_file_get_path(G_FILE(item->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  // The chooser hands over both the list and a reference to each file, so both are released here.
  g_slist_free_full(files, g_object_unref);
  return paths;
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<std::function<void(std::vector<std::string>)>>> pending(
      static_cast<Pending<std::function<void(std::vector<std::string>)>>*>(data));
  std::vector<std::string> paths;
  // Must be read before the dialog is released below. Any response other than accept leaves the
  // list empty, which is how the caller sees a cancelled dialog.
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  // A native chooser is not a widget: the reference obtained at its creation is ours, and this
  // drops it.
  g_object_unref(dialog);
  pending->done(std::move(paths));
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<std::function<void(std::optional<std::string>)>>> pending(
      static_cast<Pending<std::function<void(std::optional<std::string>)>>*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    // Accepting can still yield no path when the chosen location has no local one; the result then
    // stays empty, the same as after a cancel.
    if (!paths.empty()) path = std::move(paths.front());
  }
  g_object_unref(dialog);
  pending->done(std::move(path));
}

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending<std::function<void(bool)>>> pending(static_cast<Pending<std::function<void(bool)>>*>(data));
  // GTK itself owns a top-level dialog, so it is destroyed and not unreferenced. This comes before
  // the callback, which may thus open another dialog without this one still on screen.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the window or pressing Escape sends a different response code and so counts as a
  // refusal.
  pending->done(response == GTK_RESPONSE_ACCEPT);
}

void add_literal_button(GtkDialog* dialog, const std::string& label, gint response) {
  GtkWidget* button = gtk_dialog_add_button(dialog, label.c_str(), response);
  // Buttons added to a dialog treat an underscore as the mark of a keyboard shortcut: a label
  // "a_b" would show as "ab" with the b underlined.
  gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
}

}  // namespace

void show_open_files_dialog(std::function<void(std::vector<std::string>)> done) {
  // The lambda is mutable so that the callback can be moved on into the pending object instead of
  // being copied.
  run_on_main([done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, page_window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new Pending<std::function<void(std::vector<std::string>)>>{std::move(done)};
    // Connected before the dialog is shown, so that no response can come without a handler. From
    // here on the pending object belongs to that handler.
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void show_save_file_dialog(std::string suggested_name, std::optional<std::filesystem::path> start_folder,
                           std::function<void(std::optional<std::string>)> done) {
  run_on_main([name = std::move(suggested_name), folder = std::move(start_folder), done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, page_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Without a folder the chooser picks its own starting place.
    if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
    // Sets only the proposed name in the entry field; the file need not exist, and the user can
    // change it.
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new Pending<std::function<void(std::optional<std::string>)>>{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void show_confirm_dialog(std::string title, std::string text, std::string ok_label, std::string cancel_label,
                         std::function<void(bool)> done) {
  run_on_main([title = std::move(title), text = std::move(text), ok = std::move(ok_label),
               cancel = std::move(cancel_label), done = std::move(done)]() mutable {
    // "%s": the text is an argument, neither a format nor markup.
    GtkWidget* dialog = gtk_message_dialog_new(page_window(),
                                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    add_literal_button(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
    add_literal_button(GTK_DIALOG(dialog), ok, GTK_RESPONSE_ACCEPT);
    // Enter pressed straight away then cancels, so agreeing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    auto* pending = new Pending<std::function<void(bool)>>{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_confirm_response), pending);
    gtk_widget_show_all(dialog);
  });
}

// The callback gets nothing on success and GLib's error text on failure. Success means that the
// launch was accepted, not that the program managed to open the file.
void open_with_default_program(std::filesystem::path path, std::function<void(std::optional<std::string>)> done) {
  run_on_main([path = std::move(path), done = std::move(done)]() mutable {
    GError* error = nullptr;
    // Fails for a relative path, for instance, and then returns null with the error set; the
    // launch is skipped and the same error is reported below.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri != nullptr) {
      GAppLaunchContext* context = launch_context_for_user_programs();
      g_app_info_launch_default_for_uri(uri, context, &error);
      g_object_unref(context);
      g_free(uri);
    }
    std::optional<std::string> failure;
    if (error != nullptr) {
      // Copies the message, which is freed together with the error on the next line.
      failure = error->message;
      g_error_free(error);
    }
    done(std::move(failure));
  });
}

std::optional<std::filesystem::path> user_downloads_folder() {
  // Null when the user has no such folder configured. Both strings belong to GLib and must not be
  // freed; the paths built below copy them.
  const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const gchar* home = g_get_home_dir();
  return save_start_folder(downloads != nullptr ? std::optional<std::filesystem::path>(downloads) : std::nullopt,
                           home != nullptr ? std::optional<std::filesystem::path>(home) : std::nullopt);
}

}  // namespace tw
