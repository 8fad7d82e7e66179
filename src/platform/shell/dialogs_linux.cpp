#include <gtk/gtk.h>

#include <future>
#include <optional>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/dialogs.hpp"

namespace zv::shell {

namespace detail {

// One dialog asked for; its answer is given exactly once: when the user
// closes it, or with "no" when the program exits first.
struct PendingDialog {
  std::promise<bool> answer;
  bool answered = false;  // main thread, or under Core::dialogs_mutex at exit
  GtkWidget* widget = nullptr;

  void give(bool value) {
    if (answered) return;
    answered = true;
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

struct Request {
  MessageDialog dialog;
  std::optional<std::string> yes;
  std::optional<std::string> no;
};

struct ResponseData {
  std::shared_ptr<Core> core;
  std::shared_ptr<PendingDialog> pending;
};

void forget(Core& core, const std::shared_ptr<PendingDialog>& pending) {
  std::lock_guard lock(core.dialogs_mutex);
  std::erase(core.open_dialogs, pending);
}

// Main thread: puts the dialog on screen.
void open_dialog(const std::shared_ptr<Core>& core, const Request& request,
                 const std::shared_ptr<PendingDialog>& pending) {
  if (pending->answered) return;
  if (core->exiting || core->app == nullptr) {
    forget(*core, pending);
    pending->give(false);
    return;
  }
  const MessageDialog& dialog = request.dialog;
  GtkWindow* parent = nullptr;
  if (auto* window = core->find_window(dialog.parent_label)) parent = window->gtk_window();
  bool question = request.yes && request.no;
  GtkWidget* widget = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), message_type(dialog.kind),
      question ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", dialog.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), core->config.product_name.c_str());
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(widget), request.no->c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(widget), request.yes->c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_YES);
  }
  pending->widget = widget;
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* call = static_cast<ResponseData*>(data);
        forget(*call->core, call->pending);
        call->pending->widget = nullptr;
        call->pending->give(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new ResponseData{core, pending},
      [](gpointer data, GClosure*) { delete static_cast<ResponseData*>(data); }, GConnectFlags{});
  gtk_widget_show_all(widget);
}

bool run_dialog(const AppHandle& app, Request request) {
  const std::shared_ptr<Core>& core = detail::Access::core(app);
  if (!core->dialogs) return false;
  auto pending = std::make_shared<PendingDialog>();
  auto answer = pending->answer.get_future();
  {
    // Checked and registered under the lock the exit takes to answer every
    // registered dialog: a dialog is either answered there or never opened.
    std::lock_guard lock(core->dialogs_mutex);
    if (core->exiting) return false;
    core->open_dialogs.push_back(pending);
  }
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

}  // namespace

void show_message(const AppHandle& app, MessageDialog dialog) {
  (void)run_dialog(app, Request{std::move(dialog), std::nullopt, std::nullopt});
}

bool ask(const AppHandle& app, MessageDialog dialog, std::string yes, std::string no) {
  return run_dialog(app, Request{std::move(dialog), std::move(yes), std::move(no)});
}

}  // namespace zv::shell
