#include "main/setup.hpp"

#include <cstdlib>
#include <memory>

#include "common/build_settings.hpp"
#include "docrender/document_folder.hpp"
#include "local/runtime_layout.hpp"
#include "commands/access_rules.hpp"
#include "main/commands/run_mode.hpp"
#include "main/config.hpp"
#include "main/download_rule.hpp"
#include "main/local_handover.hpp"
#include "main/start_address.hpp"
#include "main/window_rules.hpp"
#include "main/window_placement.hpp"
#include "main/window_zoom.hpp"
#include "platform/fs/folders.hpp"
#include "platform/shell/link_opener.hpp"
#include "tally/sync.hpp"
#include "updates/update_service.hpp"

namespace zv::app {

namespace {

shell::WindowOptions main_window_options(const shell::AppHandle& app, const StartPlan& plan) {
  NavigationScope scope{plan.allowed_host, app.config().packed_scheme, app.config().packed_host};
  const std::string reconnecting_page = app.packed_url("/reconnecting.html");
  // The zoom the keys chose last time, and where the next choice is kept.
  auto app_data = local::app_data_dir();
  const double zoom = app_data ? read_zoom(*app_data) : 1.0;
  auto zoom_keeper = app_data ? std::make_shared<ZoomKeeper>(*app_data) : nullptr;
  std::optional<std::filesystem::path> data_folder;
  if (app_data) data_folder = *app_data;
  auto record = std::make_shared<DownloadRecord>();
  DownloadEffects effects{
      .open_file = [](const std::filesystem::path& file) { (void)shell::open_path(file); },
      .show_in_folder = [](const std::filesystem::path& file) { shell::show_in_folder(file); },
  };
  return shell::WindowOptions{
      .label = std::string(commands::main_window_label),
      .title = std::string(build::product_name),
      .width = 1440,
      .height = 900,
      .min_width = 1024,
      .min_height = 640,
      .centred = true,
      .visible = true,
      .first_page = plan.first_page,
      .startup_script = std::string(page_guard_script()),
      // Drag-and-drop inside the page behaves as in a browser.
      .file_drop_handler = false,
      .allow_navigation = [scope](const std::string& url) { return navigation_allowed(scope, url); },
      .allow_top_level = [scope](const std::string& url) { return top_level_allowed(scope, url); },
      .allow_top_navigation =
          [scope](const shell::TopNavigation& n) {
            return top_navigation_start_allowed(
                scope, {n.url, n.current_page, n.referrer, n.fetch_site, n.user_activated});
          },
      .on_navigation_refused =
          [](const std::string& url) {
            if (refused_navigation_opens_in_browser(url))
              (void)shell::open_with_default_program(url);  // a failure is ignored
          },
      .on_new_window =
          [](const std::string& url) {
            if (new_window_opens_in_browser(url)) (void)shell::open_with_default_program(url);
          },
      .on_download =
          [record](shell::DownloadRequest& request) {
            download_requested(*record, docrender::document_folder(), request.url,
                               request.destination);
            return true;  // every download the page starts is allowed
          },
      .on_download_done =
          [record, effects](const shell::DownloadDone& done) {
            download_finished(*record, effects, done.url, done.path, done.success);
          },
      .on_page_load = nullptr,
      // Its server could not be reached: the reconnecting screen, which
      // loads the page again by itself once the server answers.
      .on_load_failed =
          [app, scope, reconnecting_page](const std::string& url) {
            auto screen = reconnect_address(scope, reconnecting_page, url);
            if (!screen) return false;
            app.navigate(std::string(commands::main_window_label), *screen);
            return true;
          },
      .response_timeout = page_answer_timeout,
      .window_keys = true,
      .zoom = zoom,
      .on_zoom_changed =
          [zoom_keeper](double chosen) {
            if (zoom_keeper) zoom_keeper->changed(chosen);
          },
      .placement = data_folder ? read_placement(*data_folder) : std::nullopt,
      // Written as the window closes, once; a failure costs only the next
      // start's place.
      .on_closing =
          [data_folder](const shell::WindowPlacement& placement) {
            if (data_folder) (void)write_placement(*data_folder, placement);
          },
  };
}

}  // namespace

Status first_steps(const shell::AppHandle& handle, Launch& launch) {
  if (!launch.rules) return fail("the command access rules are missing");
  // The application data folder.
  auto app_data = local::app_data_dir();
  if (!app_data) return fail(app_data.error());

  // The local installation beside the program (none when the program's
  // own folder cannot be found).
  auto layout = local::find_runtime_layout(platform::executable_dir());

  // ZENTAVO_LOCAL, ZENTAVO_URL, the start address and first page.
  const char* zentavo_local = std::getenv("ZENTAVO_LOCAL");
  if (local_switched_off(zentavo_local)) layout.reset();
  auto plan = plan_start({
      .local_installation = layout.has_value(),
      .zentavo_local = zentavo_local,
      .zentavo_url = std::getenv("ZENTAVO_URL"),
      .builtin_url = build::hosted_url,
      .start_page_url = handle.packed_url("/starting.html"),
  });
  if (!plan) return fail(plan.error());
  launch.plan = *plan;

  // The rules start closed; only cloud mode lets any loopback port call. In
  // local mode only the engine's own origin may, once it answers.
  if (plan->local) launch.rules->local_mode();
  else launch.rules->cloud_mode();

  // A sync set up earlier resumes; it waits for the engine in local mode.
  if (auto sync = handle.state<tally::Sync>()) tally::resume_sync(sync, plan->local);

  // The local runtime, on its own task, while the window is built.
  if (plan->local) {
    LocalStart start{
        .layout = *layout,
        .local_data = local::local_data_dir(*app_data),
        .extra_engine_environment =
            {
                {"ZENTAVO_CLOUD_URL", engine_cloud_url(plan->cloud_address)},
                {"ZENTAVO_MODE_FILE", mode_file_path(*app_data).string()},
            },
        .rules = launch.rules,
    };
    if (auto begun = begin_local_mode(handle, std::move(start)); !begun) return begun;
  }
  return {};
}

Status set_up(shell::Application& app, const Launch& launch) {
  const shell::AppHandle handle = app.handle();
  if (!launch.plan) return fail("the start address was not decided");

  // The main window; it is shown on its first page once the loop runs, with
  // what the local start has reached by then.
  auto window = app.create_window(main_window_options(handle, *launch.plan));
  if (!window) return fail("the main window could not be created: " + window.error());
  if (launch.plan->local) main_window_ready(handle);

  // The first check runs at once on its own thread; the window does not wait.
  updates::start_update_check_thread(handle);
  return {};
}

void on_second_launch(shell::Application& app) {
  if (auto* window = app.window(commands::main_window_label)) window->present();
}

}  // namespace zv::app
