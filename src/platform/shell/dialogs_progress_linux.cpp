// The progress window: a small window of our own over the main window, with
// one line of text and a bar. These steps run on the main loop; the hand-off
// from its owner's thread is dialogs_progress.cpp.

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/dialog_steps.hpp"
#include "platform/shell/dialogs.hpp"

namespace zv::shell {

// Main-thread only, apart from the shared pointer itself.
struct ProgressWindow::State {
  std::shared_ptr<detail::Core> core;
  GtkWidget* window = nullptr;  // null before it opens and once it is gone
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* cancel = nullptr;  // made when the owner offers one
  bool cancelled = false;
  std::function<void()> on_cancel;
  guint pulse = 0;  // the bar's activity while the length is unknown
  bool closed = false;

  void stop_pulse() {
    if (pulse != 0) g_source_remove(pulse);
    pulse = 0;
  }
};

namespace {

using State = ProgressWindow::State;

}  // namespace

namespace detail {

std::shared_ptr<State> new_progress_state(std::shared_ptr<Core> core) {
  auto state = std::make_shared<State>();
  state->core = std::move(core);
  return state;
}

void open_progress(const std::shared_ptr<State>& state, const std::string& title) {
  auto& core = *state->core;
  if (state->closed || core.exiting || core.app == nullptr) return;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 420, -1);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (auto* main = core.find_window("main")) {
    gtk_window_set_transient_for(GTK_WINDOW(window), main->gtk_window());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  // The work cannot be cancelled half-way: closing the window is refused.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_true), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  state->label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(state->label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(state->label), TRUE);
  state->bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), state->label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), state->bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  state->box = box;

  // The toolkit destroys it with the main window at exit.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* held = static_cast<std::shared_ptr<State>*>(data);
        (*held)->stop_pulse();
        (*held)->window = (*held)->label = (*held)->bar = nullptr;
        (*held)->box = (*held)->cancel = nullptr;
      }),
      new std::shared_ptr<State>(state),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
      GConnectFlags{});
  state->window = window;
  gtk_widget_show_all(window);
}

void show_progress(const std::shared_ptr<State>& state, const std::string& text,
                   std::optional<double> fraction) {
  if (state->window == nullptr) return;
  gtk_label_set_text(GTK_LABEL(state->label), text.c_str());
  if (fraction) {
    state->stop_pulse();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(state->bar), std::clamp(*fraction, 0.0, 1.0));
    return;
  }
  if (state->pulse == 0) {
    state->pulse = g_timeout_add(
        120, +[](gpointer data) -> gboolean {
          auto* bar = static_cast<State*>(data)->bar;
          if (bar != nullptr) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
          return G_SOURCE_CONTINUE;
        },
        state.get());
  }
}

void set_progress_cancel(const std::shared_ptr<State>& state, const std::function<void()>& on_cancel,
                         bool shown) {
  if (state->window == nullptr) return;
  if (state->cancel == nullptr) {
    state->on_cancel = on_cancel;
    GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
    state->cancel = gtk_button_new_with_label("Cancel");
    gtk_container_add(GTK_CONTAINER(row), state->cancel);
    gtk_box_pack_start(GTK_BOX(state->box), row, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    g_signal_connect(state->cancel, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                       auto* held = static_cast<State*>(data);
                       if (held->cancelled) return;
                       held->cancelled = true;
                       gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
                       if (held->on_cancel) held->on_cancel();
                     }),
                     state.get());
  }
  gtk_widget_set_visible(state->cancel, shown && !state->cancelled);
  // Focused, so that Enter or Space in the window cancels as a click does.
  if (shown) gtk_widget_grab_focus(state->cancel);
}

void close_progress(const std::shared_ptr<State>& state) {
  state->closed = true;
  state->stop_pulse();
  if (GtkWidget* window = std::exchange(state->window, nullptr)) gtk_widget_destroy(window);
}

}  // namespace detail

}  // namespace zv::shell
