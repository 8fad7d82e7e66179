#pragma once
// Message dialogs, callable from any thread: the dialog is shown by the main
// loop and the calling thread waits until it is closed. Called on the main
// thread, the dialog runs a nested loop. They need the dialog service
// (Builder::dialogs); without it, or once the program is exiting, they return
// at once as if cancelled.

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
};

void show_message(const AppHandle& app, MessageDialog dialog);

// Asks a question with two buttons; true when the user chose `yes`.
bool ask(const AppHandle& app, MessageDialog dialog, std::string yes, std::string no);

}  // namespace zv::shell
