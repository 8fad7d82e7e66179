// A window's web view events: the start-up and bridge scripts, packed pages,
// the navigation, new-window, download and page-load hooks, web messages
// from the page and its frames (the command calls), and a crashed page.

#include <windows.h>
#include <shlwapi.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/fs/file.hpp"
#include "platform/shell/core_windows.hpp"
#include "platform/shell/link_opener.hpp"
#include "platform/shell/message_origin_windows.hpp"
#include "platform/shell/web_bridge_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell::detail {

namespace {

std::string uri_of(auto* object) {
  LPWSTR uri = nullptr;
  if (object == nullptr || FAILED(object->get_Uri(&uri))) return "";
  return take_co_text(uri);
}

bool has_scheme(std::string_view url, std::string_view scheme_and_colon) {
  if (url.size() < scheme_and_colon.size()) return false;
  for (std::size_t i = 0; i < scheme_and_colon.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme_and_colon[i]) return false;
  return true;
}

// The start-up script runs in the top-level frame only; the runtime adds
// scripts to every frame.
std::wstring top_frame_only(const std::string& script) {
  auto wide = platform::to_wide("if (window === window.top) {\n" + script + "\n}");
  return wide ? *wide : std::wstring();
}

}  // namespace

// "This method runs asynchronously, and you must wait for the completion
// handler to finish before the injected script is ready to run"
// (WebView2.idl): each script is counted until its handler has run, and the
// window's first page waits for them all.
HRESULT WindowImpl::add_script(const std::wstring& script) {
  ++scripts_pending_;
  const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [hwnd = hwnd_, environment = environment_](HRESULT error, LPCWSTR) {
            // The window may be gone, or have a newer web view, by now.
            auto* self = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (IsWindow(hwnd) && self != nullptr && self->environment_ == environment) self->script_added(error);
            return S_OK;
          }).get());
  if (FAILED(added)) --scripts_pending_;
  return added;
}

namespace {

// The reply to one call: answered on any thread, sent from the main thread to
// the document that made the call, and dropped if that document is gone.
struct ReplyRoute {
  std::weak_ptr<Core> core;
  std::string label;
  std::uint64_t document = 0;
  Com<ICoreWebView2Frame2> frame;  // empty for the top-level document
  // The frame's documents, counted up as each starts loading, and the one
  // that made the call (main thread).
  std::shared_ptr<std::uint64_t> frame_documents;
  std::uint64_t frame_document = 0;
  std::string id;
  std::thread::id main_thread = std::this_thread::get_id();

  ReplyRoute(std::weak_ptr<Core> c, std::string l, std::uint64_t d, Com<ICoreWebView2Frame2> f,
             std::shared_ptr<std::uint64_t> counter, std::string i)
      : core(std::move(c)), label(std::move(l)), document(d), frame(std::move(f)),
        frame_documents(std::move(counter)), frame_document(frame_documents ? *frame_documents : 0),
        id(std::move(i)) {}
  ReplyRoute(const ReplyRoute&) = delete;
  ReplyRoute& operator=(const ReplyRoute&) = delete;
  // The runtime's objects are the main thread's: a route let go on a
  // worker (its reply answered there) lets go of its frame on the main
  // thread.
  ~ReplyRoute() {
    if (frame && std::this_thread::get_id() != main_thread)
      post_to_main([held = std::move(frame), counter = std::move(frame_documents)]() mutable {
        held.reset();
        counter.reset();
      });
  }
};

void send_reply(const ReplyRoute& route, const IpcReply& reply) {
  auto core = route.core.lock();
  if (!core) return;
  auto* window = core->find_window(route.label);
  if (window == nullptr || window->document() != route.document) return;
  // A frame that has loaded another document since the call: its page is
  // gone, as a top-level one would be.
  if (route.frame_documents && *route.frame_documents != route.frame_document) return;
  auto json = platform::to_wide(web_message_reply(route.id, reply));
  if (!json) return;
  if (route.frame)
    route.frame->PostWebMessageAsJson(json->c_str());
  else
    window->post_json(route.document, *json);
}

IpcResponder responder_for(std::shared_ptr<ReplyRoute> route) {
  auto receiver = [route = std::move(route)](IpcReply reply) mutable {
    auto core = route->core.lock();
    if (core && core->on_main_thread()) {
      send_reply(*route, reply);
      return;
    }
    post_to_main([route, reply = std::make_shared<IpcReply>(std::move(reply))] {
      send_reply(*route, *reply);
    });
  };
  IpcReply stopped;
  stopped.status = 500;
  stopped.content_type = "application/json";
  stopped.body = "\"Zentavo stopped before the command could answer.\"";
  return IpcResponder(std::move(receiver), std::move(stopped));
}

// Room for a call's number and command name before its arguments.
constexpr std::size_t max_call_header = 4096;

// Answers one call that arrived as a web message.
void dispatch_message(Core& core, const std::string& label, std::uint64_t document,
                      Com<ICoreWebView2Frame2> frame, std::shared_ptr<std::uint64_t> frame_documents,
                      ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!core.ipc_handler) return;
  // The message's JSON form: the plain string's form ends at its first NUL,
  // which the bridge puts before every drawn document. A message that is not
  // a string is none of the bridge's.
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json)) || json == nullptr) return;
  std::optional<WebMessageText> message;
  {
    const std::wstring_view whole(json);
    // The call's number and name come before the arguments' limit.
    message = web_message_text(whole, core.ipc_handler.max_body + max_call_header);
    CoTaskMemFree(json);
  }
  if (!message) return;
  auto call = parse_web_message(message->text, core.ipc_handler.max_body, message->cut);
  message.reset();
  if (!call) return;
  // The sender's address, as the browser reports it for this very message:
  // never remembered from an earlier one, never the page's own word.
  LPWSTR source = nullptr;
  std::string source_text;
  if (SUCCEEDED(args->get_Source(&source))) source_text = take_co_text(source);

  IpcCall ipc;
  ipc.window_label = label;
  ipc.origin = message_origin(source_text, core.config.packed_scheme);
  ipc.command = std::move(call->command);
  ipc.body = std::move(call->body);
  ipc.body_over_limit = call->body_over_limit;
  auto route = std::make_shared<ReplyRoute>(core.weak_from_this(), label, document, std::move(frame),
                                            std::move(frame_documents), std::move(call->id));
  core.ipc_handler.on_call(std::move(ipc), responder_for(std::move(route)));
}

// A packed page's bytes, or 404, for a request under the program's scheme.
void answer_packed(Core& core, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  const std::string url = uri_of(request.get());
  const std::string prefix = core.config.packed_scheme + "://" + core.config.packed_host;
  if (!has_scheme(url, prefix)) return;
  std::string path = url.substr(prefix.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  const PackedFile* file = find_packed(core.config.packed_pages, path);

  Com<IStream> body;
  int status = 404;
  std::wstring headers = L"Cache-Control: no-store";
  if (file != nullptr) {
    status = 200;
    // SHCreateMemStream copies the bytes and returns a new reference.
    *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                    static_cast<UINT>(file->bytes.size()));
    if (auto type = platform::to_wide(packed_content_type(path)))
      headers = L"Content-Type: " + *type + L"\r\n" + headers;
  }
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(core.environment->CreateWebResourceResponse(
          body.get(), status, status == 200 ? L"OK" : L"Not Found", headers.c_str(), response.put())))
    args->put_Response(response.get());
}

// The answer to a request under the drawing scheme: the window's document
// at its exact address, 404 for anything else (the drawings of other
// requests beside it included).
void answer_drawn(Core& core, const DrawnDocument& document,
                  ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  Com<IStream> body;
  int status = 404;
  // Never kept: a later drawing asking for this address must meet the
  // refusal, not a copy from the web view's cache.
  std::wstring headers = L"Cache-Control: no-store";
  if (uri_of(request.get()) == document.address) {
    // Read whole here: a stream on the file would hold it open while the
    // runtime reads it, and the request deletes the file when it ends. The
    // document was written just now and is at most 12 MiB.
    if (auto bytes = platform::read_text_file(document.file)) {
      status = 200;
      *body.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()),
                                      static_cast<UINT>(bytes->size()));
      // The document was written as UTF-8, whatever its own markup says.
      headers = L"Content-Type: text/html; charset=utf-8\r\n" + headers;
    }
  }
  Com<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(core.environment->CreateWebResourceResponse(
          body.get(), status, status == 200 ? L"OK" : L"Not Found", headers.c_str(), response.put())))
    args->put_Response(response.get());
}

// A drawn document asking to print itself (window.print(), in any of its
// frames) is answered as handled: no dialog opens. A dialog would outlive the
// window it belongs to, and the runtime has no event to answer it with.
constexpr const wchar_t* print_handled_script =
    L"Object.defineProperty(window, 'print', "
    L"{value: function print() {}, writable: false, configurable: false});";

}  // namespace

HRESULT WindowImpl::attach_drawing_handlers() {
  ICoreWebView2* view = view_.get();
  EventRegistrationToken token{};
  HRESULT result = add_script(print_handled_script);
  if (FAILED(result)) return result;
  auto filter = platform::to_wide(std::string(drawing_scheme) + "://" + drawing_host + "/*");
  if (!filter) return E_INVALIDARG;
  if (FAILED(result = view->AddWebResourceRequestedFilter(filter->c_str(),
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)))
    return result;
  return view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (drawn_) answer_drawn(core_, *drawn_, args);
            return S_OK;
          }).get(),
      &token);
}

bool WindowImpl::top_level_allowed(const std::string& url) const {
  const auto& rule = options_.allow_top_level ? options_.allow_top_level : options_.allow_navigation;
  return !rule || rule(url);
}

void WindowImpl::refuse(const std::string& url) {
  if (options_.on_navigation_refused) options_.on_navigation_refused(url);
}

HRESULT WindowImpl::attach_handlers() {
  ICoreWebView2* view = view_.get();
  EventRegistrationToken token{};
  HRESULT result = S_OK;

  // Scripts, in order: the start-up script (top-level frame only), then the
  // bridge's transport and the bridge (every frame, so that a frame of
  // another origin meets the shell's refusal rather than a missing
  // function). Hidden windows show the program's own work: they get none.
  if (options_.visible) {
    if (!options_.startup_script.empty() &&
        FAILED(result = add_script(top_frame_only(options_.startup_script))))
      return result;
    if (!core_.bridge_script.empty()) {
      auto transport = platform::to_wide(web_message_transport_script());
      auto bridge = platform::to_wide(core_.bridge_script);
      if (!transport || !bridge) return E_INVALIDARG;
      if (FAILED(result = add_script(*transport)) || FAILED(result = add_script(*bridge)))
        return result;
    }
  }

  if (drawn_) {
    // A drawing window serves its document and nothing else.
    if (FAILED(result = attach_drawing_handlers())) return result;
  } else {
    // Packed pages under the program's own scheme.
    auto filter = platform::to_wide(core_.config.packed_scheme + "://" + core_.config.packed_host + "/*");
    if (!filter) return E_INVALIDARG;
    if (FAILED(result = view->AddWebResourceRequestedFilter(filter->c_str(),
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)))
      return result;
    result = view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              answer_packed(core_, args);
              return S_OK;
            }).get(),
        &token);
    if (FAILED(result)) return result;
  }

  // The navigation hook of the top-level frame. Frames inside the page load
  // as in a browser (a payment form, a video); they never replace the page.
  result = view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            const std::string url = uri_of(args);
            // The runtime keeps a drawn document from local files; a drawing
            // window refuses them as well, since what it shows is printed and
            // may go back to the page as a PDF.
            const bool allowed =
                (!options_.allow_navigation || options_.allow_navigation(url)) && top_level_allowed(url) &&
                !(drawn_ && has_scheme(url, "file:"));
            if (!allowed) {
              args->put_Cancel(TRUE);
              refuse(url);
              return S_OK;
            }
            UINT64 navigation = 0;
            if (SUCCEEDED(args->get_NavigationId(&navigation))) loading_started(navigation, url);
            if (options_.on_page_load) options_.on_page_load({PageLoad::Stage::Started, url});
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  // A new document replaces the old one: replies and channel messages of
  // the old one are dropped from here on.
  result = view->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            // The server answered, unless what loads is the runtime's own
            // error page ("TRUE if the loaded content is an error page").
            BOOL error_page = FALSE;
            if (FAILED(args->get_IsErrorPage(&error_page)) || !error_page) loading_answered();
            ++document_;
            frames_.clear();
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  result = view->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>(
          [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            loading_completed(args);
            if (destroyed_) return S_OK;
            LPWSTR source = nullptr;
            std::string url;
            if (SUCCEEDED(sender->get_Source(&source))) url = take_co_text(source);
            if (!url.empty() && url != "about:blank") shown_page_ = url;
            if (!first_load_finished_) {
              first_load_finished_ = true;
              auto scripts = std::move(waiting_scripts_);
              waiting_scripts_.clear();
              for (const auto& script : scripts) eval(script);
            }
            if (options_.on_page_load) options_.on_page_load({PageLoad::Stage::Finished, url});
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  // The new-window hook: the page never gets a window of its own. A click
  // the user made on a link for a new window goes to the link opener.
  result = view->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            const std::string url = uri_of(args);
            BOOL by_user = FALSE;
            args->get_IsUserInitiated(&by_user);
            if (core_.link_opener && by_user &&
                (has_scheme(url, "http:") || has_scheme(url, "https:") || has_scheme(url, "mailto:") ||
                 has_scheme(url, "tel:"))) {
              (void)open_with_default_program(url);  // a failure to open is not reported
              return S_OK;
            }
            if (options_.on_new_window) options_.on_new_window(url);
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  // Command calls from the top-level document.
  result = view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            web_message(args);
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  // The ends of the runtime's processes, each as the runtime documents it.
  result = view->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            switch (kind) {
              case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                // The page's process is gone: the page comes back, within
                // the reload limit.
                if (crash_reloads_.allow(CrashReloads::Clock::now())) sender->Reload();
                break;
              case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                // Every web view of the environment is closed; the core
                // makes a new one, once for all of them, after this event.
                post_to_main([core = core_.weak_from_this(), of = environment_] {
                  if (auto held = core.lock()) held->browser_process_exited(of);
                });
                break;
              default:
                // A busy page (raised every few seconds until it answers:
                // the bill being typed is kept), a frame's process, or one
                // the runtime makes again by itself.
                break;
            }
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  // Frames and downloads need a runtime that offers ICoreWebView2_4.
  auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!view4) return E_NOINTERFACE;
  result = view4->add_FrameCreated(
      handler<ICoreWebView2FrameCreatedEventHandler, IID_ICoreWebView2FrameCreatedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
            Com<ICoreWebView2Frame> frame;
            if (SUCCEEDED(args->get_Frame(frame.put())) && frame) frame_created(frame.get());
            return S_OK;
          }).get(),
      &token);
  if (FAILED(result)) return result;

  result = view4->add_DownloadStarting(
      handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            download_starting(args);
            return S_OK;
          }).get(),
      &token);
  return result;
}

void WindowImpl::loading_started(std::uint64_t navigation, const std::string& url) {
  // A redirect starts again under the same navigation, with a time of its own.
  loading_answered();
  if (!options_.on_load_failed) return;
  loading_navigation_ = navigation;
  loading_url_ = url;
  if (options_.response_timeout.count() > 0)
    SetTimer(hwnd_, response_timer, static_cast<UINT>(options_.response_timeout.count()), nullptr);
}

void WindowImpl::loading_answered() {
  loading_navigation_ = 0;
  if (hwnd_ != nullptr) KillTimer(hwnd_, response_timer);
}

namespace {

// The ends that say the server could not be reached. Others are not the
// network's: cancelled (by the shell, by a newer navigation, a download),
// a login asked for, a certificate refused, or a page the server did send
// (a 4xx answer is "unsuccessful" too, and loads as content).
bool server_unreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void WindowImpl::loading_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 navigation = 0;
  if (loading_navigation_ == 0 || FAILED(args->get_NavigationId(&navigation)) ||
      navigation != loading_navigation_)
    return;  // answered already, or the end of an older navigation
  const std::string url = std::move(loading_url_);
  loading_answered();
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success)) || success || FAILED(args->get_WebErrorStatus(&status)) ||
      !server_unreachable(status))
    return;
  (void)options_.on_load_failed(url);
}

void WindowImpl::response_timed_out() {
  KillTimer(hwnd_, response_timer);
  if (loading_navigation_ == 0 || destroyed_ || !view_) return;
  const std::string url = std::move(loading_url_);
  loading_answered();
  // Its end comes as cancelled, which is not a failure.
  view_->Stop();
  if (!destroyed_) (void)options_.on_load_failed(url);
}

void WindowImpl::web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  dispatch_message(core_, options_.label, document_, nullptr, nullptr, args);
}

void WindowImpl::frame_created(ICoreWebView2Frame* frame) {
  auto frame2 = Com<ICoreWebView2Frame>::share(frame).query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
  if (!frame2) return;
  EventRegistrationToken token{};
  auto documents = std::make_shared<std::uint64_t>(0);
  // Each new document of the frame: replies to the calls of the one before
  // are dropped.
  frame2->add_ContentLoading(
      handler<ICoreWebView2FrameContentLoadingEventHandler, IID_ICoreWebView2FrameContentLoadingEventHandler>(
          [documents](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) {
            ++*documents;
            return S_OK;
          }).get(),
      &token);
  // A frame's calls arrive here, each with the frame's own address: the
  // access rules see the frame's origin, so a frame of another origin inside
  // an allowed page is refused as on every platform.
  frame2->add_WebMessageReceived(
      handler<ICoreWebView2FrameWebMessageReceivedEventHandler,
              IID_ICoreWebView2FrameWebMessageReceivedEventHandler>(
          [this, documents](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto from = Com<ICoreWebView2Frame>::share(sender).query<ICoreWebView2Frame2>(
                IID_ICoreWebView2Frame2);
            dispatch_message(core_, options_.label, document_, std::move(from), documents, args);
            return S_OK;
          }).get(),
      &token);
  frame->add_Destroyed(
      handler<ICoreWebView2FrameDestroyedEventHandler, IID_ICoreWebView2FrameDestroyedEventHandler>(
          [this](ICoreWebView2Frame* sender, IUnknown*) {
            std::erase_if(frames_, [sender](const auto& held) { return held.get() == sender; });
            return S_OK;
          }).get(),
      &token);
  frames_.push_back(Com<ICoreWebView2Frame>::share(frame));
}

void WindowImpl::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // The server answered with a file: its navigation ends cancelled.
  loading_answered();
  Com<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
  DownloadRequest request;
  request.url = uri_of(operation.get());
  LPWSTR proposed = nullptr;
  if (SUCCEEDED(args->get_ResultFilePath(&proposed)) && proposed != nullptr) {
    request.destination = std::filesystem::path(proposed);
    CoTaskMemFree(proposed);
  }
  if (options_.on_download && !options_.on_download(request)) {
    args->put_Cancel(TRUE);
    return;
  }
  args->put_ResultFilePath(request.destination.wstring().c_str());
  // The shell reports the download itself: no browser download bar.
  args->put_Handled(TRUE);
  if (!options_.on_download_done) return;
  EventRegistrationToken token{};
  operation->add_StateChanged(
      handler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler>(
          [done = options_.on_download_done, url = request.url](ICoreWebView2DownloadOperation* sender,
                                                                IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state{};
            if (FAILED(sender->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
              return S_OK;
            DownloadDone finished;
            finished.url = url;
            finished.success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
            LPWSTR path = nullptr;
            if (SUCCEEDED(sender->get_ResultFilePath(&path)) && path != nullptr) {
              finished.path = std::filesystem::path(path);
              CoTaskMemFree(path);
            }
            done(finished);
            return S_OK;
          }).get(),
      &token);
}

}  // namespace zv::shell::detail
