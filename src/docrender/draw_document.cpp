#include "docrender/draw_document.hpp"

#include <memory>
#include <mutex>
#include <system_error>

#include "docrender/outcome_channel.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/shell/hidden_window.hpp"
#include "platform/shell/print_document.hpp"

namespace zv::docrender {

namespace {

using Channel = OutcomeChannel<Status>;

// Closing a window takes one turn of the event loop; this only keeps a
// stopped loop from holding the request.
constexpr std::chrono::seconds close_bound{5};

// The drawing window's page-load hook and what it needs to start printing.
struct Drawing {
  explicit Drawing(shell::AppHandle handle) : app(std::move(handle)) {}

  shell::AppHandle app;
  std::string label;
  shell::PrintSetup setup;
  std::shared_ptr<DrawingTimes> times;  // may be null

  // Guards sender, the channel's sending end, until the first finished load
  // takes it: printing starts at most once per window.
  std::mutex mutex;
  std::shared_ptr<Channel::Sender> sender;

  std::shared_ptr<Channel::Sender> take_sender() {
    std::lock_guard lock(mutex);
    return std::exchange(sender, nullptr);
  }
};

void page_loaded(const std::shared_ptr<Drawing>& drawing, const shell::PageLoad& load) {
  if (load.stage != shell::PageLoad::Stage::Finished) return;
  auto sender = drawing->take_sender();
  if (!sender) return;
  if (drawing->times) drawing->times->mark("load");
  drawing->app.run_on_main([drawing, sender](shell::Application& app) {
    shell::Window* window = app.window(drawing->label);
    if (window == nullptr) return;  // closed already; the wait ends without an outcome
    const bool paper = !drawing->setup.pdf;
    auto started = shell::print_document(*window, drawing->setup, [drawing, sender, paper](Status printed) {
      if (drawing->times) drawing->times->mark("print");
      if (printed)
        sender->send(Status{});
      else
        sender->send(fail(paper ? message::not_printed : message::not_drawn));
    });
    if (!started) sender->send(fail(started.error()));
  });
}

void close_window(const shell::AppHandle& app, const std::string& label) {
  OutcomeChannel<bool> closed;
  app.run_on_main([label, done = closed.sender()](shell::Application& application) {
    if (shell::Window* window = application.window(label)) window->close();
    done.send(true);
  });
  (void)closed.wait_for(close_bound);
}

}  // namespace

std::string drawing_window_label(std::uint64_t number) {
  return "docrender-" + std::to_string(number);
}

Status draw_document(const shell::AppHandle& app, const DrawJob& job,
                     std::chrono::steady_clock::duration bound) {
  const auto& times = job.times;
  if (times) times->mark("turn");
  const auto html_file = job.folder / numbered_file_name(job.number, "html");
  if (auto written = platform::write_file(html_file, job.html, 0600); !written) return written;
  if (times) times->mark("html");

  Channel channel;
  auto drawing = std::make_shared<Drawing>(app);
  drawing->label = drawing_window_label(job.number);
  drawing->setup.pdf = job.pdf;
  drawing->setup.printer = job.printer.value_or("");
  drawing->sender = std::make_shared<Channel::Sender>(channel.sender());
  drawing->times = times;

  shell::WindowOptions options{
      .label = drawing->label,
      .title = drawing->label,
      .width = 794,
      .height = 1123,
      .centred = false,
      .visible = false,
      .on_page_load = [drawing](const shell::PageLoad& load) { page_loaded(drawing, load); },
  };
  app.run_on_main([drawing, html_file, options = std::move(options)](
                      shell::Application& application) mutable {
    auto window = shell::create_drawing_window(application, std::move(options), html_file);
    if (drawing->times) drawing->times->mark("window");
    if (!window) {
      if (auto sender = drawing->take_sender()) sender->send(fail(window.error()));
    }
  });
  // From here the window alone holds the sending end: when it goes away
  // without an outcome the wait ends at once.
  drawing.reset();

  auto outcome = channel.wait_for(bound);
  if (times) times->mark("wake");

  close_window(app, drawing_window_label(job.number));
  (void)platform::remove_file(html_file);
  if (times) times->mark("close");
  if (!outcome) return fail(message::too_long);
  return *outcome;
}

}  // namespace zv::docrender
