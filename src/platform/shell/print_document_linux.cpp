// Printing through WebKitGTK's print operation, with no dialog: GTK's "Print
// to File" printer writes PDFs, CUPS printers take paper jobs.

#include "platform/shell/print_document.hpp"


#include <memory>

#include "platform/shell/core_linux.hpp"

namespace zv::shell {

using detail::GObjectPtr;

namespace {

struct PaperSizeOwner {
  void operator()(GtkPaperSize* size) const { gtk_paper_size_free(size); }
};

// Lives as data on its print operation: freed with the operation, so done is
// dropped (never called) if the operation ends without finishing.
struct PrintJob {
  std::function<void(Status)> done;
  std::string failure;
  bool failed = false;
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->failed = true;
  job->failure = error != nullptr && error->message != nullptr ? error->message : "printing failed";
}

void on_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  if (job->done) {
    auto done = std::move(job->done);
    job->done = nullptr;
    job->failed ? done(fail(job->failure)) : done(Status{});
  }
  // The reference taken when printing started.
  g_object_unref(operation);
}

// The name of GTK's printer that writes files, as GTK itself names it in the
// user's language.
const char* file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

}  // namespace

Status print_document(Window& window, const PrintSetup& setup, std::function<void(Status)> done) {
  auto* impl = dynamic_cast<detail::WindowImpl*>(&window);
  if (impl == nullptr || impl->web_view() == nullptr) return fail("the window has no web view");
  WebKitWebView* view = impl->web_view();
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), setup.backgrounds);

  std::unique_ptr<GtkPaperSize, PaperSizeOwner> paper(gtk_paper_size_new_custom(
      "zentavo-page", "Zentavo page", setup.page_width_inches, setup.page_height_inches,
      GTK_UNIT_INCH));
  auto page = GObjectPtr<GtkPageSetup>::adopt(gtk_page_setup_new());
  gtk_page_setup_set_orientation(page.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_paper_size(page.get(), paper.get());
  gtk_page_setup_set_top_margin(page.get(), setup.margin_top_inches, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(page.get(), setup.margin_bottom_inches, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(page.get(), setup.margin_left_inches, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(page.get(), setup.margin_right_inches, GTK_UNIT_INCH);

  auto settings = GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
  gtk_print_settings_set_paper_size(settings.get(), paper.get());
  gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  if (setup.pdf) {
    detail::GErrorOwner error;
    gchar* uri = g_filename_to_uri(setup.pdf->c_str(), nullptr, error.out());
    if (uri == nullptr) return fail(error.message());
    gtk_print_settings_set_printer(settings.get(), file_printer_name());
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
  } else if (!setup.printer.empty()) {
    gtk_print_settings_set_printer(settings.get(), setup.printer.c_str());
  }
  // With no printer named, the web view prints on the default printer.

  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  if (operation == nullptr) return fail("the web view cannot print");
  webkit_print_operation_set_page_setup(operation, page.get());
  webkit_print_operation_set_print_settings(operation, settings.get());
  auto* job = new PrintJob{std::move(done), {}, false};
  g_object_set_data_full(G_OBJECT(operation), "zv-print-job", job,
                         [](gpointer data) { delete static_cast<PrintJob*>(data); });
  g_signal_connect(operation, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), job);
  // The operation's reference is released when it finishes.
  webkit_print_operation_print(operation);
  return {};
}

}  // namespace zv::shell
