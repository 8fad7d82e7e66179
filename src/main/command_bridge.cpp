#include "main/command_bridge.hpp"

#include <deque>
#include <mutex>

#include "common/worker_pool.hpp"

namespace zv::app {

namespace {

// Appends a JSON text to a script's string literal (between double quotes):
// quotes, backslashes, control characters and the two line terminators
// escaped, everything else as it is. The text is valid UTF-8 (JSON text is).
void append_to_string_literal(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t plain = 0;  // the start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool terminator = c == 0xE2 && i + 2 < text.size() &&
                            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    if (c >= 0x20 && c != '"' && c != '\\' && !terminator) continue;
    out.append(text.substr(plain, i - plain));
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (terminator) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

// A channel the page passed as an argument. Messages go to the page through
// the main loop in the order sent; those that pile up while the loop is busy
// go together in one script, so a fast sender (an import's events) is not
// held to one main-loop turn per message. Each batch reaches the page as one
// string that it reads with JSON.parse, which is far quicker for the page
// than a script literal of as many objects, and gives every message exactly
// the value JSON.parse gives its text ("__proto__" stays a plain member). A
// page that navigated away has no channel with this id any more, so its
// messages are dropped there.
class WindowChannel final : public commands::Channel {
 public:
  WindowChannel(shell::AppHandle app, std::string label, std::uint64_t id)
      : app_(std::move(app)), label_(std::move(label)), id_(id),
        pending_(std::make_shared<Pending>()) {}

  // Nothing more can be sent: the page's bridge may let go of the channel.
  // Posted after every batch of this channel, so it reaches the page after
  // the last message.
  ~WindowChannel() override {
    if (!app_.has_window(label_)) return;
    app_.run_on_main([label = label_, id = id_](shell::Application& app) {
      if (auto* window = app.window(label)) window->eval(release_script(id));
    });
  }
  WindowChannel(const WindowChannel&) = delete;
  WindowChannel& operator=(const WindowChannel&) = delete;

  bool send(const commands::Json& message) override {
    // ASCII only, whatever the text holds; invalid UTF-8 from other programs
    // is replaced.
    return send_text(message.dump(-1, ' ', true, commands::Json::error_handler_t::replace));
  }

  bool send_text(std::string_view json_text) override {
    if (!app_.has_window(label_)) return false;
    bool post = false;
    {
      std::lock_guard lock(pending_->mutex);
      // A batch stays small enough that the page sees its first message soon.
      post = pending_->batches.empty() || pending_->batches.back().size() >= batch_bytes;
      if (post) {
        pending_->batches.emplace_back();
        pending_->batches.back().reserve(batch_bytes + json_text.size() + 64);
        pending_->batches.back() += delivery_start(id_);
      } else {
        pending_->batches.back() += ',';
      }
      append_to_string_literal(pending_->batches.back(), json_text);
    }
    // Each new batch schedules its own delivery; the main loop runs them in
    // the order posted, and each takes the oldest batch, closes its script
    // and hands it to the page without another copy.
    if (post) {
      app_.run_on_main([label = label_, pending = pending_](shell::Application& app) {
        std::string script;
        {
          std::lock_guard lock(pending->mutex);
          script.swap(pending->batches.front());
          pending->batches.pop_front();
        }
        script += delivery_end;
        if (auto* window = app.window(label)) window->eval(script);
      });
    }
    return true;
  }

  // The start of a batch's script, up to the opening of its string: the
  // page's bridge reads the string as a JSON array and hands each message to
  // the channel's handler in order. A handler that throws does not keep the
  // later messages from their handler (the error is raised again on its
  // own, as an uncaught error of the page).
  static std::string delivery_start(std::uint64_t id) {
    return "((d, m) => { if (d) d(" + std::to_string(id) + ", m); })(window.__zentavoDeliverAll, \"[";
  }
  static constexpr std::string_view delivery_end = "]\");";

  static std::string release_script(std::uint64_t id) {
    return "((r) => { if (r) r(" + std::to_string(id) + "); })(window.__zentavoRelease);";
  }

 private:
  static constexpr std::size_t batch_bytes = 64 * 1024;
  struct Pending {
    std::mutex mutex;  // guards batches; held only to append or take one
    // Each: a delivery script without its end, its messages' JSON texts
    // joined by "," inside its string.
    std::deque<std::string> batches;
  };
  shell::AppHandle app_;
  std::string label_;
  std::uint64_t id_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace

class CommandBridge::Threads final : public commands::Executor {
 public:
  explicit Threads(shell::AppHandle app) : app_(std::move(app)) {}
  // The shell's queues take copyable tasks; the work (which may own a reply)
  // rides in a shared box and is destroyed where the task is.
  void on_main_thread(Work work) override {
    app_.run_on_main([box = box(std::move(work))](shell::Application&) { (*box)(); });
  }
  Status in_background(Work work) override {
    return WorkerPool::shared().submit([box = box(std::move(work))] { (*box)(); });
  }

 private:
  static std::shared_ptr<Work> box(Work work) { return std::make_shared<Work>(std::move(work)); }
  shell::AppHandle app_;
};

CommandBridge::CommandBridge(shell::AppHandle app,
                             std::shared_ptr<const commands::CommandTable> table,
                             std::shared_ptr<const commands::LiveAccessRules> rules)
    : app_(app), table_(std::move(table)), rules_(std::move(rules)),
      threads_(std::make_shared<Threads>(app)) {}

void CommandBridge::handle(shell::IpcCall call, shell::IpcResponder reply) {
  commands::Call request{
      .window_label = std::move(call.window_label),
      .origin = std::move(call.origin),
      .command = std::move(call.command),
      .body = std::move(call.body),
      .channels = {},
      .body_over_limit = call.body_over_limit,
  };
  request.channels = [app = app_, label = request.window_label](std::uint64_t id) {
    return std::make_shared<WindowChannel>(app, label, id);
  };
  // The table and the executor outlive every call: background work holds
  // both through the reply's sender.
  auto send = [reply = std::move(reply), keep = threads_, table = table_](
                  commands::EncodedReply encoded) mutable {
    reply.answer({encoded.is_error ? 400 : 200, std::move(encoded.content_type),
                  std::move(encoded.body)});
  };
  commands::dispatch(*table_, *rules_->current(), *threads_, std::move(request),
                     commands::make_responder(std::move(send)));
}

shell::IpcHandler CommandBridge::handler(std::shared_ptr<CommandBridge> bridge) {
  return {commands::max_request_bytes,
          [bridge = std::move(bridge)](shell::IpcCall call, shell::IpcResponder reply) {
            bridge->handle(std::move(call), std::move(reply));
          }};
}

}  // namespace zv::app
