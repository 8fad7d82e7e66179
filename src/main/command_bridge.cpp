#include "main/command_bridge.hpp"

#include "common/worker_pool.hpp"

namespace zv::app {

namespace {

// A channel the page passed as an argument. Messages go to the page through
// the main loop, which runs them in the order sent; a page that navigated
// away has no channel with this id any more, so its messages are dropped
// there.
class WindowChannel final : public commands::Channel {
 public:
  WindowChannel(shell::AppHandle app, std::string label, std::uint64_t id)
      : app_(std::move(app)), label_(std::move(label)), id_(id) {}

  bool send(const commands::Json& message) override {
    if (!app_.has_window(label_)) return false;
    // ASCII-only JSON is a valid script literal whatever the text holds.
    const auto literal = message.dump(-1, ' ', true, commands::Json::error_handler_t::replace);
    app_.eval(label_, "window.__zentavoDeliver && window.__zentavoDeliver(" +
                          std::to_string(id_) + ", " + literal + ");");
    return true;
  }

 private:
  shell::AppHandle app_;
  std::string label_;
  std::uint64_t id_;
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
  void in_background(Work work) override {
    WorkerPool::shared().submit([box = box(std::move(work))] { (*box)(); });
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
