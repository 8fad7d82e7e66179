// A window of the shell on Windows: a Win32 window holding one WebView2
// controller. The controller is made asynchronously by the runtime; what is
// asked of the window before then waits for it. The web view's events are
// in web_view_events_windows.cpp.

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/shell/core_windows.hpp"
#include "platform/shell/start_failure.hpp"
#include "platform/shell/window_fit.hpp"
#include "platform/shell/web_bridge_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell::detail {

namespace {

constexpr const wchar_t* window_class_name = L"ZentavoWindow";

void register_window_class(WNDPROC procedure) {
  static std::once_flag once;
  std::call_once(once, [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = window_class_name;
    RegisterClassExW(&window_class);
  });
}

// Logical pixels (the program's sizes) to the screen's pixels.
int screen_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}
int scaled(int logical) { return MulDiv(logical, screen_dpi(), 96); }
int logical(int pixels) { return MulDiv(pixels, 96, screen_dpi()); }

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;

// The outer size for an inner (client) size.
SIZE outer_size(int inner_width, int inner_height, DWORD ex_style) {
  RECT rect{0, 0, scaled(inner_width), scaled(inner_height)};
  AdjustWindowRectEx(&rect, window_style, FALSE, ex_style);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

std::string wide_to_text(const std::wstring& wide) { return platform::from_wide(wide); }

// A monitor's work area (the screen less the task bar), logical pixels.
RECT work_area_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }
  return info.rcWork;
}

// An inner size given way to the work area less the window's frame, as the
// portable rule says; the outer size for it.
SIZE fitted_outer_size(int inner_width, int inner_height, DWORD ex_style, const RECT& work) {
  const SIZE frame = outer_size(0, 0, ex_style);
  const Size inner = fit_to_work_area({inner_width, inner_height},
                                      {logical(work.right - work.left), logical(work.bottom - work.top)},
                                      {logical(frame.cx), logical(frame.cy)});
  return outer_size(inner.width, inner.height, ex_style);
}

}  // namespace

WindowImpl::WindowImpl(Core& core, WindowOptions options)
    : core_(core), options_(std::move(options)) {}

WindowImpl::~WindowImpl() {
  if (!destroyed_ && hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    if (controller_) controller_->Close();
    DestroyWindow(hwnd_);
  }
}

Result<std::unique_ptr<WindowImpl>> create_window_impl(Core& core, WindowOptions options) {
  if (!core.environment) return fail("the web view environment is not ready");
  auto title = platform::to_wide(options.title);
  if (!title) return fail(title.error());
  register_window_class(&WindowImpl::window_proc);
  auto window = std::make_unique<WindowImpl>(core, std::move(options));
  WindowImpl& w = *window;
  const WindowOptions& o = w.options_;

  // Hidden windows stay out of the task bar and are never shown.
  const DWORD ex_style = o.visible ? 0 : WS_EX_TOOLWINDOW;
  // The monitor it opens on: the primary one, where new windows go.
  const RECT work = work_area_of(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  const SIZE size = o.visible ? fitted_outer_size(o.width, o.height, ex_style, work)
                              : outer_size(o.width, o.height, ex_style);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (o.centred) {
    x = work.left + std::max(0L, ((work.right - work.left) - size.cx) / 2);
    y = work.top + std::max(0L, ((work.bottom - work.top) - size.cy) / 2);
  }
  w.hwnd_ = CreateWindowExW(ex_style, window_class_name, title->c_str(), window_style, x, y,
                            size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), &w);
  if (w.hwnd_ == nullptr) return fail("the window could not be created: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
  if (!core.icons.empty()) {
    SendMessageW(w.hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(core.icons.front()));
    SendMessageW(w.hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(core.icons.back()));
  }

  const HRESULT started = w.make_web_view();
  if (FAILED(started)) return fail("the web view could not be created: " + hresult_text(started));
  if (o.visible) {
    ShowWindow(w.hwnd_, SW_SHOWNORMAL);
    UpdateWindow(w.hwnd_);
  }
  return window;
}

HRESULT WindowImpl::make_web_view() {
  if (!core_.environment) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  environment_ = core_.environment.get();
  auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                         IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [hwnd = hwnd_, environment = environment_](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        // The window may be gone by the time the runtime answers, or have
        // asked again of a newer environment.
        auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!IsWindow(hwnd) || self == nullptr || self->environment_ != environment || self->view_) {
          if (controller != nullptr) controller->Close();
          return S_OK;
        }
        return self->controller_created(result, controller);
      });
  return core_.environment->CreateCoreWebView2Controller(hwnd_, created.get());
}

void WindowImpl::web_view_lost() {
  // "The WebView automatically moves to the Closed state": what it held
  // goes, and what is asked of the window waits for the next web view.
  frames_.clear();
  waiting_scripts_.clear();
  view_.reset();
  controller_.reset();
  environment_ = nullptr;
  first_load_finished_ = false;
  ready_ = false;
  scripts_pending_ = 0;
  KillTimer(hwnd_, scripts_timer);
  loading_answered();
  ++document_;  // replies to the lost page's calls are dropped
}

void WindowImpl::remake_web_view() {
  if (destroyed_ || view_) return;
  // On the page it showed, not the first one.
  if (!shown_page_.empty()) options_.first_page = shown_page_;
  if (const HRESULT made = make_web_view(); FAILED(made)) {
    std::fprintf(stderr, "Zentavo's web view could not be made again: %s\n", hresult_text(made).c_str());
    close();
  }
}

HRESULT WindowImpl::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    // "The app should retry CreateCoreWebView2Controller upon failure,
    // unless the error code is HRESULT_FROM_WIN32(ERROR_INVALID_STATE) ...
    // it is recommended that the app restarts from creating a new WebView2
    // Environment" (WebView2.idl): a visible window asks the core for one,
    // within the core's bound for new environments.
    if (options_.visible && result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && environment_ != nullptr &&
        core_.environment_restarts.allow(CrashReloads::Clock::now())) {
      std::fprintf(stderr, "Zentavo's web view could not be created (%s); trying again\n",
                   hresult_text(result).c_str());
      core_.renew_environment(environment_);
      return S_OK;
    }
    // Without its web view the window shows nothing the shop owner can use;
    // closing it ends the program as closing it by hand would. Before any
    // page was shown that is a failed start, and said so.
    const std::string why = "the web view could not be created: " + hresult_text(result);
    if (options_.visible && shown_page_.empty()) {
      const std::string sentence = "Zentavo failed to start: " + why;
      std::fprintf(stderr, "%s\n", sentence.c_str());
      core_.start_failed = true;
      // The empty window goes first: the dialog is all there is to see.
      ShowWindow(hwnd_, SW_HIDE);
      show_start_failure(core_.config.product_name, sentence);
    } else {
      std::fprintf(stderr, "Zentavo's web view could not be created: %s\n", hresult_text(result).c_str());
    }
    close();
    return S_OK;
  }
  controller_ = Com<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    close();
    return S_OK;
  }
  fit_to_window();
  controller_->put_IsVisible(options_.visible ? TRUE : FALSE);
  if (auto controller4 = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
    controller4->put_AllowExternalDrop(options_.file_drop_handler ? FALSE : TRUE);
  if (options_.window_keys) {
    if (const HRESULT keys = attach_window_keys(); FAILED(keys))
      std::fprintf(stderr, "Zentavo's window keys could not be attached: %s\n", hresult_text(keys).c_str());
  }
  // "A zoom factor that is applied by the host by running `ZoomFactor`
  // becomes the new default zoom for the WebView" and "applies across
  // navigations".
  if (options_.zoom > 0 && options_.zoom != 1.0) controller_->put_ZoomFactor(options_.zoom);

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // Pages' alert, confirm and prompt show nothing where the commands are
    // attached (the dialog service's commands are refused to pages).
    // Hidden windows have no one to answer them.
    if (core_.ipc_handler || !options_.visible) settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // Hidden windows get no bridge: their pages have nothing to send.
    settings->put_IsWebMessageEnabled(options_.visible ? TRUE : FALSE);
    // The keys zoom every page alike and the zoom is kept; the runtime's own
    // zoom (Ctrl and the mouse wheel) "applies only for the current page".
    if (options_.window_keys) settings->put_IsZoomControlEnabled(FALSE);
  }

  if (const HRESULT attached = attach_handlers(); FAILED(attached)) {
    std::fprintf(stderr, "Zentavo's web view could not be prepared: %s\n",
                 hresult_text(attached).c_str());
    close();
    return S_OK;
  }
  if (scripts_pending_ == 0) {
    scripts_ready();
  } else {
    // A runtime that never answers does not leave the window blank for good.
    SetTimer(hwnd_, scripts_timer, scripts_bound_ms, nullptr);
  }
  return S_OK;
}

void WindowImpl::script_added(HRESULT error) {
  if (destroyed_ || !view_ || scripts_pending_ == 0) return;
  if (FAILED(error)) {
    scripts_pending_ = 0;
    KillTimer(hwnd_, scripts_timer);
    std::fprintf(stderr, "Zentavo's web view could not be prepared: %s\n", hresult_text(error).c_str());
    close();
    return;
  }
  if (--scripts_pending_ == 0) {
    KillTimer(hwnd_, scripts_timer);
    scripts_ready();
  }
}

void WindowImpl::scripts_ready() {
  ready_ = true;
  auto first_page = platform::to_wide(options_.first_page);
  if (first_page) view_->Navigate(first_page->c_str());
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& step : waiting) step(*this);
}

Status WindowImpl::serve_document(DrawnDocument document) {
  if (destroyed_ || view_ || options_.visible) return fail("the window cannot show a drawing");
  drawn_ = std::move(document);
  return {};
}

void WindowImpl::when_ready(std::function<void(WindowImpl&)> step) {
  if (destroyed_) return;
  if (ready_) {
    step(*this);
    return;
  }
  waiting_.push_back(std::move(step));
}

void WindowImpl::fit_to_window() {
  if (!controller_) return;
  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  controller_->put_Bounds(bounds);
}

LRESULT CALLBACK WindowImpl::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Messages come before CreateWindowExW returns the handle.
    static_cast<WindowImpl*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT WindowImpl::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_to_window();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // "This is needed for accessibility and certain dialogs in the
      // WebView to work correctly" (NotifyParentWindowPositionChanged).
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      // Per-monitor DPI (the manifest's PerMonitorV2): the window takes the
      // size the system suggests for the new monitor's scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      if (options_.min_width > 0 || options_.min_height > 0) {
        // The minimum gives way to a smaller work area of the monitor the
        // window is on, so that the whole page can be seen.
        const SIZE least =
            fitted_outer_size(options_.min_width, options_.min_height, options_.visible ? 0 : WS_EX_TOOLWINDOW,
                              work_area_of(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = {least.cx, least.cy};
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam == scripts_timer) {
        KillTimer(hwnd_, scripts_timer);
        if (scripts_pending_ > 0 && view_) {
          scripts_pending_ = 0;
          std::fprintf(stderr, "Zentavo's web view could not be prepared: its scripts were not ready in time\n");
          close();
        }
        return 0;
      }
      if (wparam == response_timer) {
        response_timed_out();
        return 0;
      }
      return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY: {
      destroyed_ = true;
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      frames_.clear();
      if (controller_) controller_->Close();
      // The core frees this object later, from the loop.
      core_.window_destroyed(options_.label);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

std::string WindowImpl::url() const {
  if (!view_) return "";
  LPWSTR source = nullptr;
  if (FAILED(view_->get_Source(&source))) return "";
  return take_co_text(source);
}

void WindowImpl::navigate(std::string_view url) {
  if (destroyed_) return;
  when_ready([target = std::string(url)](WindowImpl& w) {
    if (auto wide = platform::to_wide(target)) w.view_->Navigate(wide->c_str());
  });
}

void WindowImpl::eval(std::string_view script) {
  if (destroyed_) return;
  // A script sent before the first page is there would run in the empty
  // document before it and be lost: it waits for that page.
  if (!first_load_finished_) {
    waiting_scripts_.emplace_back(script);
    return;
  }
  auto wide = platform::to_wide(script);
  if (!wide || !view_) return;
  // The results and script errors are dropped; the runtime runs the scripts
  // in the order they are sent.
  auto ignore = handler<ICoreWebView2ExecuteScriptCompletedHandler,
                        IID_ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) { return S_OK; });
  view_->ExecuteScript(wide->c_str(), ignore.get());
}

void WindowImpl::post_json(std::uint64_t document, const std::wstring& json) {
  if (destroyed_ || !view_ || document != document_) return;
  view_->PostWebMessageAsJson(json.c_str());
}

void WindowImpl::present() {
  if (destroyed_ || hwnd_ == nullptr) return;
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
}

void WindowImpl::close() {
  if (destroyed_ || hwnd_ == nullptr) return;
  DestroyWindow(hwnd_);
}

WindowState WindowImpl::state() const {
  WindowState state;
  if (destroyed_ || hwnd_ == nullptr) return state;
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  state.title = wide_to_text(title);
  RECT client{}, outer{};
  GetClientRect(hwnd_, &client);
  GetWindowRect(hwnd_, &outer);
  state.width = logical(client.right - client.left);
  state.height = logical(client.bottom - client.top);
  state.x = logical(outer.left);
  state.y = logical(outer.top);
  state.maximized = IsZoomed(hwnd_) != FALSE;
  state.minimized = IsIconic(hwnd_) != FALSE;
  state.focused = GetForegroundWindow() == hwnd_;
  return state;
}

void WindowImpl::minimize() {
  if (!destroyed_ && hwnd_ != nullptr) ShowWindow(hwnd_, SW_MINIMIZE);
}

void WindowImpl::toggle_maximize() {
  if (destroyed_ || hwnd_ == nullptr) return;
  ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
}

void WindowImpl::start_dragging() {
  if (destroyed_ || hwnd_ == nullptr) return;
  // As if the title bar were pressed where the pointer is.
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace zv::shell::detail
