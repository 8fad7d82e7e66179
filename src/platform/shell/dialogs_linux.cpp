#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <optional>
#include <stop_token>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"

namespace zv::shell {

namespace detail {

// One dialog asked for; its answer is given exactly once: when the user
// closes it, or with "no" when the program exits first.
struct PendingDialog {
  std::promise<bool> answer;
  // Given from the main thread, from the exit, or from the caller's stop
  // request, whichever comes first.
  std::atomic<bool> answered{false};
  GtkWidget* widget = nullptr;  // main thread (or the exit, once the loop has ended)

  void give(bool value) {
    if (answered.exchange(true)) return;
    answer.set_value(value);
  }
};

void Core::close_open_dialogs() {
  std::vector<std::shared_ptr<PendingDialog>> open;
  {
    std::lock_guard lock(dialogs_mutex);
    open.swap(open_dialogs);
  }
  for (auto& dialog : open) {
    GtkWidget* widget = std::exchange(dialog->widget, nullptr);
    dialog->give(false);
    if (widget != nullptr) gtk_widget_destroy(widget);
  }
}

}  // namespace detail

namespace {

using detail::Core;
using detail::PendingDialog;
using detail::forget_dialog;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

using Request = detail::DialogRequest;

struct ResponseData {
  std::shared_ptr<Core> core;
  std::shared_ptr<PendingDialog> pending;
};

// Main thread: puts the dialog on screen.
void open_dialog(const std::shared_ptr<Core>& core, const Request& request,
                 const std::shared_ptr<PendingDialog>& pending) {
  if (pending->answered) return;
  if (core->exiting || core->app == nullptr) {
    forget_dialog(*core, pending);
    pending->give(false);
    return;
  }
  const MessageDialog& dialog = request.dialog;
  GtkWindow* parent = nullptr;
  if (auto* window = core->find_window(dialog.parent_label)) parent = window->gtk_window();
  bool question = request.yes && request.no;
  // A dialog that appears by itself takes no modal hold at first: a modal
  // dialog receives the keys typed into the window under it, and its
  // default button would answer the Enter that ends a scanned barcode.
  auto flags = GTK_DIALOG_DESTROY_WITH_PARENT;
  if (dialog.take_focus) flags = GtkDialogFlags(flags | GTK_DIALOG_MODAL);
  GtkWidget* widget = gtk_message_dialog_new(
      parent, flags, message_type(dialog.kind),
      question ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", dialog.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), core->config.product_name.c_str());
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(widget), request.no->c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(widget), request.yes->c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_YES);
  }
  if (!dialog.take_focus) {
    gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
    // Until the user clicks into it, keys that reach it anyway (a desktop
    // whose focus follows the pointer) answer nothing: the window sees
    // every key before the widget with the focus does, and keeps it. From
    // the first click it behaves as any other dialog (a click on a button
    // answers at once, as a click does).
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(widget, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                       return g_object_get_data(G_OBJECT(self), "zv-claimed") == nullptr;
                     }),
                     nullptr);
    g_signal_connect(widget, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                       g_object_set_data(G_OBJECT(self), "zv-claimed", self);
                       gtk_window_set_modal(GTK_WINDOW(self), TRUE);
                       return FALSE;
                     }),
                     nullptr);
  }
  pending->widget = widget;
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* call = static_cast<ResponseData*>(data);
        forget_dialog(*call->core, call->pending);
        call->pending->widget = nullptr;
        call->pending->give(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new ResponseData{core, pending},
      [](gpointer data, GClosure*) { delete static_cast<ResponseData*>(data); }, GConnectFlags{});
  gtk_widget_show_all(widget);
}

// Main thread: a dialog whose caller stopped waiting goes away.
void close_dialog(const std::shared_ptr<Core>& core,
                  const std::shared_ptr<PendingDialog>& pending) {
  forget_dialog(*core, pending);
  if (GtkWidget* widget = std::exchange(pending->widget, nullptr)) gtk_widget_destroy(widget);
}

}  // namespace

bool detail::run_dialog(const AppHandle& app, Request request, std::stop_token stop) {
  const std::shared_ptr<Core>& core = detail::Access::core(app);
  if (!core->dialogs || stop.stop_requested()) return false;
  auto pending = std::make_shared<PendingDialog>();
  auto answer = pending->answer.get_future();
  {
    // Checked and registered under the lock the exit takes to answer every
    // registered dialog: a dialog is either answered there or never opened.
    std::lock_guard lock(core->dialogs_mutex);
    if (core->exiting) return false;
    core->open_dialogs.push_back(pending);
  }
  // A stop request answers at once and takes the dialog off the screen.
  std::stop_callback on_stop(stop, [core, pending] {
    pending->give(false);
    detail::post_to_main([core, pending] { close_dialog(core, pending); });
  });
  if (core->on_main_thread()) {
    // On the main thread, before the event loop runs or inside it: wait in a
    // nested loop so that the dialog (and the window) stay alive. Handing it
    // to the loop instead would wait for ever for a loop that this very
    // wait keeps from running.
    open_dialog(core, request, pending);
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(nullptr, TRUE);
    return answer.get();
  }
  detail::post_to_main([core, request = std::move(request), pending] {
    open_dialog(core, request, pending);
  });
  return answer.get();
}

}  // namespace zv::shell
