#include "docrender/draw_document.hpp"

#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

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
  Drawing(shell::AppHandle handle, std::uint64_t render_number)
      : app(std::move(handle)), number(render_number), label(drawing_window_label(number)) {}

  const shell::AppHandle app;
  const std::uint64_t number;
  const std::string label;

  // Guards everything below. sender, the channel's sending end, is there
  // from the moment the document is known until the first finished load
  // takes it: printing starts at most once per window, and never for a
  // page that finished before its document came.
  std::mutex mutex;
  shell::PrintSetup setup;
  std::shared_ptr<DrawingTimes> times;  // may be null
  std::shared_ptr<Channel::Sender> sender;
  bool started = false;  // a load other than the waiting page's began

  void arm(shell::PrintSetup print, std::shared_ptr<DrawingTimes> measured,
           std::shared_ptr<Channel::Sender> end) {
    std::lock_guard lock(mutex);
    setup = std::move(print);
    times = std::move(measured);
    sender = std::move(end);
    started = false;  // a window used again begins its new document afresh
  }

  struct Taken {
    std::shared_ptr<Channel::Sender> sender;
    shell::PrintSetup setup;
    std::shared_ptr<DrawingTimes> times;
  };
  void document_started() {
    std::lock_guard lock(mutex);
    started = true;
  }

  // The sending end once the document has begun to load, else nothing.
  Taken take() {
    std::lock_guard lock(mutex);
    if (!started) return {};
    return {std::exchange(sender, nullptr), setup, times};
  }

  // The sending end, whether the document began to load or not.
  std::shared_ptr<Channel::Sender> take_sender() {
    std::lock_guard lock(mutex);
    return std::exchange(sender, nullptr);
  }

  void mark(std::string_view step) {
    std::shared_ptr<DrawingTimes> measured;
    {
      std::lock_guard lock(mutex);
      measured = times;
    }
    if (measured) measured->mark(step);
  }
};

void page_loaded(const std::shared_ptr<Drawing>& drawing, const shell::PageLoad& load) {
  // A window made ahead shows its waiting page first: only what finishes
  // after the document began to load is the document's.
  if (load.stage == shell::PageLoad::Stage::Started) {
    if (!load.url.empty() && load.url != shell::waiting_page_address()) drawing->document_started();
    return;
  }
  auto taken = drawing->take();
  if (!taken.sender) return;
  if (taken.times) taken.times->mark("load");
  drawing->app.run_on_main([label = drawing->label, taken = std::move(taken)](
                               shell::Application& app) {
    shell::Window* window = app.window(label);
    if (window == nullptr) return;  // closed already; the wait ends without an outcome
    const bool paper = !taken.setup.pdf;
    auto started = shell::print_document(
        *window, taken.setup, [sender = taken.sender, times = taken.times, paper](Status printed) {
          if (times) times->mark("print");
          if (printed)
            sender->send(Status{});
          else
            sender->send(fail(paper ? message::not_printed : message::not_drawn));
        });
    if (!started) taken.sender->send(fail(started.error()));
  });
}

shell::WindowOptions window_options(const std::shared_ptr<Drawing>& drawing) {
  return shell::WindowOptions{
      .label = drawing->label,
      .title = drawing->label,
      .width = 794,
      .height = 1123,
      .centred = false,
      .visible = false,
      .on_page_load = [drawing](const shell::PageLoad& load) { page_loaded(drawing, load); },
  };
}

void close_window(const shell::AppHandle& app, const std::string& label) {
  OutcomeChannel<bool> closed;
  // Once the loop has ended the exit has closed every window, and a task
  // handed over now would never run: no wait then.
  if (!app.run_on_main_unless_ended([label, done = closed.sender()](shell::Application& application) {
        if (shell::Window* window = application.window(label)) window->close();
        done.send(true);
      }))
    return;
  (void)closed.wait_for(close_bound);
}

// What becomes of a drawing's window once its drawing has answered: given
// the drawing (when its window still holds it) and whether it drew; by
// default the window closes.
using WindowEnd = std::function<void(std::shared_ptr<Drawing>, bool drawn)>;

// One drawing in the window `drawing` names; waiting says whether that
// window was made ahead and waits for its document. The drawing is taken by
// value: once its window has it, nothing here may keep it alive, or a window
// that goes away (at exit, say) would not end the wait.
Status draw_in(std::shared_ptr<Drawing> drawing, bool waiting, const DrawJob& job,
               std::chrono::steady_clock::duration bound, const std::function<void()>& begun,
               const WindowEnd& end = nullptr) {
  const auto& times = job.times;
  if (times) times->mark("turn");
  // Where the window reads a file, the file is written; otherwise the
  // window is handed the text itself.
  std::optional<std::filesystem::path> html_file;
  if (shell::drawing_reads_file()) {
    html_file = job.folder / numbered_file_name(job.number, "html");
    if (auto written = platform::write_file(*html_file, *job.html, 0600); !written) return written;
    if (times) times->mark("html");
  }
  const auto document = html_file.value_or(numbered_file_name(job.number, "html"));

  Channel channel;
  shell::PrintSetup setup;
  setup.pdf = job.pdf;
  setup.printer = job.printer.value_or("");
  const shell::AppHandle app = drawing->app;
  const std::string label = drawing->label;
  const std::weak_ptr<Drawing> held = drawing;
  drawing->arm(std::move(setup), times, std::make_shared<Channel::Sender>(channel.sender()));

  drawing->app.run_on_main([drawing, waiting, document, html = job.html](
                               shell::Application& application) {
    if (waiting) {
      if (shell::Window* window = application.window(drawing->label)) {
        if (shell::give_document(*window, html)) {
          drawing->mark("window");
          return;
        }
        // Its page ended while it waited: the drawing gets a new window.
        window->close();
      }
    }
    auto window = shell::create_drawing_window(application, window_options(drawing), document, html);
    drawing->mark("window");
    if (!window) {
      if (auto sender = drawing->take_sender()) sender->send(fail(window.error()));
    }
  });
  // From here the window alone holds the sending end: when it goes away
  // without an outcome the wait ends at once.
  drawing.reset();
  if (begun) begun();

  auto outcome = channel.wait_for(bound);
  if (times) times->mark("wake");

  if (end)
    end(held.lock(), outcome && *outcome);
  else
    close_window(app, label);
  if (html_file) (void)platform::remove_file(*html_file);
  if (times) times->mark("close");
  if (!outcome) return fail(message::too_long);
  return *outcome;
}

}  // namespace

std::string drawing_window_label(std::uint64_t number) {
  return "docrender-" + std::to_string(number);
}

Status draw_document(const shell::AppHandle& app, const DrawJob& job,
                     std::chrono::steady_clock::duration bound) {
  return draw_in(std::make_shared<Drawing>(app, job.number), false, job, bound, nullptr);
}

// mutex guards standby and can_wait; it is held only to read or change them.
struct DrawingWindows::State {
  State(shell::AppHandle handle, std::shared_ptr<RenderCounter> numbers)
      : app(std::move(handle)), counter(std::move(numbers)) {}

  const shell::AppHandle app;
  const std::shared_ptr<RenderCounter> counter;

  struct Standby {
    std::uint64_t number = 0;
    std::shared_ptr<Drawing> drawing;
    bool taken = false;  // its number went to a drawing that has not begun
  };
  std::mutex mutex;
  std::optional<Standby> standby;
  // Windows whose drawing has ended, kept to wait for a later one: making a
  // web view for every drawing would grow the program for good. As many as
  // draw at a time at most; more are closed.
  static constexpr std::size_t parked_at_most = 3;
  std::vector<std::shared_ptr<Drawing>> parked;
  // A window that reads its document from a file cannot be made first.
  bool can_wait = !shell::drawing_reads_file();
};

namespace {

// A drawing has answered: its window is kept for a later drawing, or closed.
void park(const std::shared_ptr<DrawingWindows::State>& state, std::shared_ptr<Drawing> drawing,
          bool drawn) {
  // Only a window that drew is kept: one whose document failed or never
  // finished may be in any state.
  bool keep = false;
  if (drawing && drawn) {
    std::lock_guard lock(state->mutex);
    keep = state->can_wait && state->parked.size() < DrawingWindows::State::parked_at_most;
  }
  const std::string label = drawing ? drawing->label : std::string();
  if (!keep) {
    if (drawing) {
      drawing.reset();
      close_window(state->app, label);
    }
    return;
  }
  OutcomeChannel<bool> parked;
  if (!state->app.run_on_main_unless_ended(
          [state, drawing, label, done = parked.sender()](shell::Application& application) {
            shell::Window* window = application.window(label);
            bool kept = false;
            if (window != nullptr) {
              kept = static_cast<bool>(shell::park_drawing_window(*window));
              if (!kept) window->close();
            }
            if (kept) {
              std::lock_guard lock(state->mutex);
              state->parked.push_back(drawing);
            }
            done.send(kept);
          }))
    return;
  (void)parked.wait_for(close_bound);
}

}  // namespace

DrawingWindows::DrawingWindows(shell::AppHandle app, std::shared_ptr<RenderCounter> counter)
    : state_(std::make_shared<State>(std::move(app), std::move(counter))) {}

std::uint64_t DrawingWindows::take_number() {
  std::lock_guard lock(state_->mutex);
  if (state_->standby && !state_->standby->taken) {
    state_->standby->taken = true;
    return state_->standby->number;
  }
  return state_->counter->take();
}

Status DrawingWindows::draw(const DrawJob& job, std::chrono::steady_clock::duration bound) {
  std::shared_ptr<Drawing> drawing;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->standby && state_->standby->number == job.number) {
      drawing = std::move(state_->standby->drawing);
      state_->standby.reset();
    }
  }
  const bool waiting = drawing != nullptr;
  if (!drawing) drawing = std::make_shared<Drawing>(state_->app, job.number);
  // The next window starts while this one draws: its web process is
  // another program, and the next drawing may come at once.
  return draw_in(std::move(drawing), waiting, job, bound, [this] { prepare(); },
                 [state = state_](std::shared_ptr<Drawing> ended, bool drawn) {
                   park(state, std::move(ended), drawn);
                 });
}

void DrawingWindows::unused(std::uint64_t number) {
  std::shared_ptr<Drawing> drawing;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->standby || state_->standby->number != number) return;
    drawing = std::move(state_->standby->drawing);
    state_->standby.reset();
  }
  state_->app.run_on_main([label = drawing->label](shell::Application& application) {
    if (shell::Window* window = application.window(label)) window->close();
  });
  prepare();
}

void DrawingWindows::prepare() {
  std::shared_ptr<Drawing> drawing;
  std::uint64_t number = 0;
  bool kept = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->standby || !state_->can_wait) return;
    number = state_->counter->take();
    kept = !state_->parked.empty();
    if (kept) {
      drawing = std::move(state_->parked.back());
      state_->parked.pop_back();
    } else {
      drawing = std::make_shared<Drawing>(state_->app, number);
    }
    state_->standby = State::Standby{number, drawing, false};
  }
  const std::filesystem::path document = numbered_file_name(number, "html");
  state_->app.run_on_main([state = state_, drawing, document, kept](shell::Application& application) {
    if (kept) {
      // A parked window waits again; one that cannot (it was closed
      // meanwhile) gives way to a new one under its label.
      shell::Window* parked = application.window(drawing->label);
      if (parked != nullptr && shell::await_document(*parked, document)) return;
      if (parked != nullptr) parked->close();
    }
    auto window = shell::create_waiting_drawing_window(application, window_options(drawing), document);
    if (window) return;
    // Not made: a drawing that took its number makes its own window, and
    // no more are made ahead.
    std::lock_guard lock(state->mutex);
    state->can_wait = false;
    if (state->standby && state->standby->drawing == drawing) state->standby.reset();
  });
}

}  // namespace zv::docrender
