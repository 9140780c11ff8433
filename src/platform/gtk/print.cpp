#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/gtk/state.hpp"
#include "records/json_writer.hpp"
#ifdef TARNWICK_E2E
#include "records/command_arg.hpp"
#include "records/ipc_value.hpp"
#endif

namespace tw {
namespace {

struct PrintSignals {
  ApplicationState* state;
  std::string label;
};

// Without a folder of its own, GTK's "Print to File" writes into the program's
// working directory when the desktop names no documents folder: wherever the
// program happened to be started from, often a folder the user never looks in.
std::string output_folder_uri() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const bool usable = documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR);
  gchar* uri = g_filename_to_uri(usable ? documents : g_get_home_dir(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// The print dialog has closed by now, so the page hears of the failure as an
// event of its own.
void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto& signals = *static_cast<PrintSignals*>(data);
  const char* reason = error != nullptr && error->message != nullptr ? error->message : "";
  std::fprintf(stderr, "[print] %s\n", reason);
  std::string payload = R"({"detail":)";
  json::write_string(payload, reason);
  payload += '}';
  signals.state->shell().emit(signals.label, "print-failed", std::move(payload));
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto& signals = *static_cast<PrintSignals*>(data);
  prepare_print(*signals.state, signals.label, operation);
  // The toolkit's own handler runs the dialog with the settings made here.
  return FALSE;
}

}  // namespace

std::string prepare_print(ApplicationState& state, const std::string& label, WebKitPrintOperation* operation) {
  GtkPrintSettings* given = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings = given != nullptr ? gtk_print_settings_copy(given) : gtk_print_settings_new();
  if (gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI) == nullptr &&
      gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR) == nullptr) {
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, output_folder_uri().c_str());
  }
  const char* folder = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR);
  std::string chosen = folder != nullptr ? folder : "";
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  g_signal_connect_data(operation, "failed", G_CALLBACK(on_print_failed), new PrintSignals{&state, label},
                        [](gpointer p, GClosure*) { delete static_cast<PrintSignals*>(p); }, GConnectFlags{});
  return chosen;
}

void install_print(ApplicationState& state, WindowEntry& entry) {
  g_signal_connect_data(entry.view, "print", G_CALLBACK(on_print), new PrintSignals{&state, entry.label},
                        [](gpointer p, GClosure*) { delete static_cast<PrintSignals*>(p); }, GConnectFlags{});
}

#ifdef TARNWICK_E2E
namespace {

// The "Print to File" printer goes by its name in the user's language, from
// the toolkit's own catalogue.
std::string file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

}  // namespace

FrameworkReply print_for_test(ApplicationState& state, WindowEntry& entry, const std::string& payload) {
  auto value = json::parse_ipc_value(payload);
  if (!value) return {false, value.error()};
  auto output = json::decode_command_arg<std::string>("e2e_print", "outputUri", value.value());
  if (!output) return {false, output.error()};
  WebKitPrintOperation* operation = webkit_print_operation_new(entry.view);
  const std::string folder = prepare_print(state, entry.label, operation);
  GtkPrintSettings* settings = gtk_print_settings_copy(webkit_print_operation_get_print_settings(operation));
  gtk_print_settings_set_printer(settings, file_printer_name().c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, output.value().c_str());
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  // Ours until the print has ended, failed or not.
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }),
                   nullptr);
  webkit_print_operation_print(operation);
  std::string reply = R"({"outputDir":)";
  json::write_string(reply, folder);
  reply += '}';
  return {true, reply};
}
#endif

}  // namespace tw
