#include "main/command_bridge.hpp"

#include <deque>
#include <mutex>

#include "common/worker_pool.hpp"

namespace zv::app {

namespace {

// A channel the page passed as an argument. Messages go to the page through
// the main loop in the order sent; those that pile up while the loop is busy
// go together in one script, so a fast sender (an import's events) is not
// held to one main-loop turn per message. A page that navigated away has no
// channel with this id any more, so its messages are dropped there.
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
    if (!app_.has_window(label_)) return false;
    // ASCII-only JSON is a valid script literal whatever the text holds.
    const auto literal = message.dump(-1, ' ', true, commands::Json::error_handler_t::replace);
    bool post = false;
    {
      std::lock_guard lock(pending_->mutex);
      // A batch stays small enough that the page sees its first message soon.
      post = pending_->batches.empty() || pending_->batches.back().size() >= batch_bytes;
      if (post) pending_->batches.emplace_back();
      else pending_->batches.back() += ',';
      pending_->batches.back() += literal;
    }
    // Each new batch schedules its own delivery; the main loop runs them in
    // the order posted, and each takes the oldest batch.
    if (post) {
      app_.run_on_main([label = label_, id = id_, pending = pending_](shell::Application& app) {
        std::string messages;
        {
          std::lock_guard lock(pending->mutex);
          messages.swap(pending->batches.front());
          pending->batches.pop_front();
        }
        if (auto* window = app.window(label)) window->eval(delivery_script(id, messages));
      });
    }
    return true;
  }

  // Each message to the page's channel in order; a handler that throws
  // does not keep the later messages from their handler (the error is
  // raised again on its own, as an uncaught error of the page).
  static std::string delivery_script(std::uint64_t id, const std::string& messages) {
    return "((d, m) => { if (d) for (const x of m) try { d(" + std::to_string(id) +
           ", x); } catch (e) { setTimeout(() => { throw e; }); } })(window.__zentavoDeliver, [" +
           messages + "]);";
  }

  static std::string release_script(std::uint64_t id) {
    return "((r) => { if (r) r(" + std::to_string(id) + "); })(window.__zentavoRelease);";
  }

 private:
  static constexpr std::size_t batch_bytes = 64 * 1024;
  struct Pending {
    std::mutex mutex;  // guards batches; held only to append or take one
    std::deque<std::string> batches;  // each: JSON texts joined by ","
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
