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
  void on_main_thread(std::function<void()> work) override {
    app_.run_on_main([work = std::move(work)](shell::Application&) { work(); });
  }
  void in_background(std::function<void()> work) override {
    WorkerPool::shared().submit(std::move(work));
  }

 private:
  shell::AppHandle app_;
};

CommandBridge::CommandBridge(shell::AppHandle app,
                             std::shared_ptr<const commands::CommandTable> table,
                             commands::AccessRules rules)
    : app_(app), table_(std::move(table)), rules_(std::move(rules)),
      threads_(std::make_shared<Threads>(app)) {}

void CommandBridge::handle(shell::IpcCall call, std::function<void(shell::IpcReply)> respond) {
  commands::Call request{
      .window_label = std::move(call.window_label),
      .origin = std::move(call.origin),
      .command = std::move(call.command),
      .body = std::move(call.body),
      .channels = {},
  };
  request.channels = [app = app_, label = request.window_label](std::uint64_t id) {
    return std::make_shared<WindowChannel>(app, label, id);
  };
  // The table and the executor outlive every call: both live as long as the
  // application, and background work holds the executor by a shared owner.
  commands::dispatch(*table_, rules_, *threads_, std::move(request),
                     [respond = std::move(respond), keep = threads_, table = table_](
                         commands::EncodedReply reply) {
                       respond({reply.is_error ? 400 : 200, std::move(reply.content_type),
                                std::move(reply.body)});
                     });
}

}  // namespace zv::app
