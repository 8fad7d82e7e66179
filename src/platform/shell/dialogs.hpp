#pragma once
// Message dialogs, callable from any thread: the dialog is shown by the main
// loop and the calling thread waits until it is closed, or until its stop
// token is set (the dialog then closes and counts as cancelled). Called on
// the main thread, the dialog runs a nested loop. They need the dialog
// service (Builder::dialogs); without it, or once the program is exiting,
// they return at once as if cancelled.
//
// A progress window shows long work (an update's download and install): a
// line of text and a bar, in a small window of its own over the main one.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/shell/application.hpp"

namespace zv::shell {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  // The dialog is placed over this window when it exists.
  std::string parent_label = "main";
  // False for a dialog that appears by itself: it opens without taking the
  // keyboard from the window under it and takes no modal hold, so keys
  // typed there stay there; keys that reach the dialog anyway answer
  // nothing. Once the user clicks into it, it is modal and its default
  // button answers Enter as usual.
  bool take_focus = true;
};

void show_message(const AppHandle& app, MessageDialog dialog, std::stop_token stop = {});

// Asks a question with two buttons; true when the user chose `yes`.
bool ask(const AppHandle& app, MessageDialog dialog, std::string yes, std::string no,
         std::stop_token stop = {});

class ProgressWindow {
 public:
  // Opens the window (from any thread; it appears on the main loop's next
  // turn). It goes with its owner, or with the main window at exit. With
  // on_cancel it has a "Cancel" button while cancellable(true) says so: a
  // click calls on_cancel once, on the main thread, and the owner then ends
  // the work and closes the window. Without, the user cannot close it.
  static std::unique_ptr<ProgressWindow> open(const AppHandle& app, std::string title,
                                              std::function<void()> on_cancel = {});
  // Closes the window.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Shows the line and the bar filled to `fraction` (0 to 1); without a
  // fraction the bar shows activity of unknown length.
  void update(std::string text, std::optional<double> fraction);
  // Whether the work can be cancelled now (its "Cancel" button shows).
  void cancellable(bool can);

  struct State;

 private:
  explicit ProgressWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  std::function<void()> on_cancel_;
};

}  // namespace zv::shell
