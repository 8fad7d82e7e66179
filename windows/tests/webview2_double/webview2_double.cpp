// A test double of the WebView2 Runtime, built as a WebView2Loader.dll of the
// tests' own and put beside zentavo.exe in a test's folder only (the product
// never ships or loads it). Its COM objects implement the SDK interfaces the
// shell uses; every call the shell makes is reported to the test, and the
// test raises what the runtime would (a navigation, a web message from the
// top document or a frame with its source, a request under a filtered
// address, a new-window request, a crashed page) and sets how prints end
// (the PDF PrintToPdf writes, the error code, success flag or print status,
// and whether they wait for the test).
//
// The test listens on a loopback port named by ZV_WEBVIEW2_DOUBLE_PORT; the
// double connects when the shell makes its environment and speaks JSON
// lines: it sends {"call": name, ...} for each call and takes
// {"do": action, ...} from the test, which runs on the shell's own thread.
//
// What a double cannot show: the real runtime's rendering, its timing, its
// frame and origin bookkeeping, and its printing. It checks the shell's side
// of the contract: handlers, the addresses and origins it acts on, the
// settings it makes, and the order of it all.
//
// The objects are plain C-layout COM objects (CINTERFACE): each has a table
// of the interface's methods in which those the shell does not use answer
// E_NOTIMPL (on x64 Windows the caller removes the arguments, so one stub
// serves every method).

#define CINTERFACE
#define COBJMACROS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

// ---- text --------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  // The size counts the closing zero because the length is given as -1. A two-byte letter such as
  // é gives 3, so the string is made 2 long and the second call writes its zero onto the string's
  // own terminator. An empty text gives 1 and skips the second call, and a failed conversion gives
  // 0 and ends as an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The mirror of narrow, with the size in UTF-16 units: a four-byte UTF-8 character becomes a
// surrogate pair, so the first call says 3 and the result is 2 long. The text is read as a C
// string, so it ends at its first zero byte.
std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// UTF-8 to UTF-16 to its end, NULs included.
std::wstring wide_whole(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Gives text out through a COM out parameter: the receiver owns the copy and frees it with
// CoTaskMemFree, so it can't come from new or point into a std::string. The one unit added to the
// length carries the terminator; "ab" takes 3 units, 6 bytes.
LPWSTR co_text(const std::string& text) {
  const std::wstring w = wide(text);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return copy;
}

// The test's setting, or nothing.
std::optional<std::string> setting(const char* name) {
  char value[256] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  if (length == 0 || length >= sizeof value) return std::nullopt;
  return std::string(value, length);
}

// The installed runtime's version: the SDK's own unless the test names an
// older one (ZV_WEBVIEW2_DOUBLE_RUNTIME_VERSION), with a channel suffix if
// it gives one, as "versionInfo" has it.
std::string installed_version() { return setting("ZV_WEBVIEW2_DOUBLE_RUNTIME_VERSION").value_or("131.0.2903.40"); }

// ---- the test's line ---------------------------------------------------------

SOCKET test_line = INVALID_SOCKET;
// Held for the whole of one record, so that two records can't mix on the line even when one send
// takes only a part.
std::mutex send_mutex;

// Sends one record to the test as a single line. Without a connection the record is dropped and
// the shell's call goes on as usual, so the double also works when no test listens.
void report(Json record) {
  // Compact output holds no raw line break, because dump escapes those inside strings, so the
  // newline added here is the only one in the record. Everything outside ASCII is escaped, and
  // bytes that aren't UTF-8, as a binary response body may have, are replaced where the default
  // handler would throw.
  std::string line = record.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(send_mutex);
  if (test_line == INVALID_SOCKET) return;
  const char* data = line.data();
  std::size_t left = line.size();
  // A stream socket may take fewer bytes than offered, so the rest is offered again. If the test
  // has closed its end, the remainder is given up without an error to the shell.
  while (left > 0) {
    const int sent = send(test_line, data, static_cast<int>(left), 0);
    if (sent <= 0) return;
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
}

// ---- the shell's thread -------------------------------------------------------

constexpr UINT run_message = WM_APP + 7;
// A message-only window made by the first CreateCoreWebView2EnvironmentWithOptions call. It
// belongs to the thread that made that call, so whatever is posted to it runs there, and only
// while that thread pumps messages.
HWND ui_window = nullptr;
std::mutex ui_mutex;
// Filled from two sides: the shell's own calls and the thread that reads the test's commands. Both
// go through later under ui_mutex, so commands and completions run in the order they were queued.
std::deque<std::function<void()>> ui_tasks;

// Runs the queued tasks when later has posted run_message. One message takes the whole queue, so
// with three tasks waiting the first message runs all three and the other two find nothing to do.
LRESULT CALLBACK ui_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard lock(ui_mutex);
      // The queue is emptied under the lock but the tasks run outside it. A task commonly calls
      // later again, for instance when a shell handler calls Navigate, and std::mutex can't be
      // locked twice by one thread.
      taken.swap(ui_tasks);
    }
    for (auto& task : taken) task();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Later, on the shell's thread, as the runtime calls back.
void later(std::function<void()> task) {
  std::lock_guard lock(ui_mutex);
  ui_tasks.push_back(std::move(task));
  // Posted rather than sent, so the caller gets its return value before the task runs, and the
  // reading thread doesn't wait for the shell.
  if (ui_window != nullptr) PostMessageW(ui_window, run_message, 0, 0);
}

// ---- objects -----------------------------------------------------------------

struct Object;
using Destroy = void (*)(Object*);

// Every object begins with its method table, then this.
struct Object {
  // Must stay the first member, and Object and its derived types must have no virtual functions. A
  // COM caller reads the method table from the first pointer of the object, and a C++ virtual
  // table pointer would take that place.
  const void* table;
  // A new object starts with one reference, which belongs to whoever made it. Event arguments are
  // released right after their event, so a handler that wants one for longer has to add its own
  // reference.
  std::atomic<ULONG> count{1};
  // The interfaces query answers to besides IUnknown. Each has to be served by the one table the
  // object carries; that holds for a family such as ICoreWebView2 to ICoreWebView2_16, where each
  // later table begins with the methods of the earlier one.
  std::vector<const IID*> iids;
  // Stands in for a virtual destructor: release knows only an Object, and deleting through that
  // type would skip the strings, vectors and maps of the derived one.
  Destroy destroy = nullptr;
};

// Writes to no out parameter, so after this result a caller finds its variables as they were.
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// The same pointer answers every interface the object knows, and each success adds a reference
// that the caller has to release. An unknown interface gives E_NOINTERFACE and a null pointer, as
// COM asks.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    ++self->count;
    return S_OK;
  }
  for (const IID* known : self->iids) {
    if (IsEqualIID(iid, *known)) {
      *out = self;
      ++self->count;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ++self->count; }
// The count is kept in a local because destroy frees the object, after which self can't be read.
ULONG STDMETHODCALLTYPE release(Object* self) {
  const ULONG left = --self->count;
  if (left == 0 && self->destroy != nullptr) self->destroy(self);
  return left;
}

// Treats the table as a row of pointers and first fills every slot with not_implemented; then the
// three IUnknown methods take slots 0 to 2, where every COM interface has them. Table builders
// then overwrite the slots they support. Without the fill, a call to an unsupported method would
// jump through an uninitialised pointer.
template <class Table>
Table make_table() {
  Table table;
  void** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&not_implemented);
  slots[0] = reinterpret_cast<void*>(&query);
  slots[1] = reinterpret_cast<void*>(&add_ref);
  slots[2] = reinterpret_cast<void*>(&release);
  return table;
}

// Turns an interface pointer back into the object behind it. The step through Object matters: the
// pointer given out is the address of the Object part, and only from there may static_cast go to
// the derived type. Nothing checks T, so each table must be put only on objects of the type its
// methods name.
template <class T>
T* self_of(void* p) {
  return static_cast<T*>(static_cast<Object*>(p));
}

template <class T>
void destroy_as(Object* object) {
  delete static_cast<T*>(object);
}

// A handler the shell gave: any interface whose fourth method is Invoke.
struct HeldHandler {
  IUnknown* handler = nullptr;
  std::int64_t token = 0;
};

// One counter for all events of all objects, so a token is never given twice in the process. It
// has no lock, as registrations come on the shell's thread.
std::int64_t next_token = 1;

// Registers a handler for one event. The added reference keeps it alive after the shell lets go of
// its own pointer, and handlers are later called in the order they were added. A null handler or
// token is refused before anything changes.
HRESULT hold(std::vector<HeldHandler>& list, void* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  auto* unknown = static_cast<IUnknown*>(handler);
  unknown->lpVtbl->AddRef(unknown);
  list.push_back({unknown, next_token});
  token->value = next_token++;
  return S_OK;
}

template <class Handler, class... Args>
void raise(const std::vector<HeldHandler>& list, Args... args) {
  // A copy: a handler may add or remove handlers.
  auto copy = list;
  // Handlers run one after the other within this call, so when raise returns, whatever they wrote
  // into the event arguments can be read. Their results are ignored, and a failing handler doesn't
  // stop those after it.
  for (auto& held : copy) {
    auto* handler = reinterpret_cast<Handler*>(held.handler);
    handler->lpVtbl->Invoke(handler, args...);
  }
}

// ---- print settings ----------------------------------------------------------

struct PrintSettings : Object {
  // Filled by the put methods under the method's own name, so put_PageWidth with 8.5 gives
  // "PageWidth": 8.5. A setting the shell didn't make is absent from the report rather than shown
  // with a default, so the test can tell the two apart.
  Json values = Json::object();
};

ICoreWebView2PrintSettings2Vtbl print_settings_table = [] {
  auto t = make_table<ICoreWebView2PrintSettings2Vtbl>();
#define ZV_PUT_DOUBLE(name)                                                   \
  t.put_##name = [](ICoreWebView2PrintSettings2* This, double value) -> HRESULT { \
    self_of<PrintSettings>(This)->values[#name] = value;                        \
    return S_OK;                                                                \
  };
#define ZV_PUT_BOOL(name)                                                     \
  t.put_##name = [](ICoreWebView2PrintSettings2* This, BOOL value) -> HRESULT {   \
    self_of<PrintSettings>(This)->values[#name] = value != FALSE;               \
    return S_OK;                                                                \
  };
  ZV_PUT_DOUBLE(PageWidth)
  ZV_PUT_DOUBLE(PageHeight)
  ZV_PUT_DOUBLE(MarginTop)
  ZV_PUT_DOUBLE(MarginBottom)
  ZV_PUT_DOUBLE(MarginLeft)
  ZV_PUT_DOUBLE(MarginRight)
  ZV_PUT_BOOL(ShouldPrintBackgrounds)
  ZV_PUT_BOOL(ShouldPrintHeaderAndFooter)
#undef ZV_PUT_DOUBLE
#undef ZV_PUT_BOOL
  // "The default value is COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT": recorded
  // only when the shell sets it, as the page size is.
  t.put_MediaSize = [](ICoreWebView2PrintSettings2* This, COREWEBVIEW2_PRINT_MEDIA_SIZE value) -> HRESULT {
    if (value != COREWEBVIEW2_PRINT_MEDIA_SIZE_DEFAULT && value != COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM)
      return E_INVALIDARG;
    self_of<PrintSettings>(This)->values["MediaSize"] =
        value == COREWEBVIEW2_PRINT_MEDIA_SIZE_CUSTOM ? "custom" : "default";
    return S_OK;
  };
  t.put_PrinterName = [](ICoreWebView2PrintSettings2* This, LPCWSTR value) -> HRESULT {
    self_of<PrintSettings>(This)->values["PrinterName"] = narrow(value);
    return S_OK;
  };
  return t;
}();

// The single reference from the start goes to the shell as the result of CreatePrintSettings, so
// nothing here releases it.
PrintSettings* make_print_settings() {
  auto* settings = new PrintSettings;
  settings->table = &print_settings_table;
  settings->iids = {&IID_ICoreWebView2PrintSettings, &IID_ICoreWebView2PrintSettings2};
  settings->destroy = destroy_as<PrintSettings>;
  return settings;
}

// ---- web resources -------------------------------------------------------------

struct Response : Object {
  // Counted: CreateWebResourceResponse adds a reference and gives the response its own destroy
  // function, which releases the stream again.
  IStream* content = nullptr;
  int status = 0;
  std::string headers;
};
ICoreWebView2WebResourceResponseVtbl response_table = [] {
  auto t = make_table<ICoreWebView2WebResourceResponseVtbl>();
  t.get_StatusCode = [](ICoreWebView2WebResourceResponse* This, int* value) -> HRESULT {
    *value = self_of<Response>(This)->status;
    return S_OK;
  };
  return t;
}();

struct Request : Object {
  std::string uri;
};
ICoreWebView2WebResourceRequestVtbl request_table = [] {
  auto t = make_table<ICoreWebView2WebResourceRequestVtbl>();
  t.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<Request>(This)->uri);
    return S_OK;
  };
  return t;
}();

// Holds plain pointers for the length of one event. request_resource makes the request and
// releases it itself, and also releases the response that put_Response kept.
struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
};
ICoreWebView2WebResourceRequestedEventArgsVtbl resource_args_table = [] {
  auto t = make_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
  t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                     ICoreWebView2WebResourceRequest** out) -> HRESULT {
    auto* request = self_of<ResourceArgs>(This)->request;
    // What is handed out through an out parameter carries its own reference, since a COM caller
    // releases it when done. Without this the caller's release would free the request while
    // request_resource still uses it.
    ++request->count;
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
    return S_OK;
  };
  t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                      ICoreWebView2WebResourceResponse* response) -> HRESULT {
    auto* args = self_of<ResourceArgs>(This);
    if (response != nullptr) {
      auto* held = self_of<Response>(response);
      // The shell usually releases its response as soon as it has set it. This reference keeps the
      // object until request_resource has read the body.
      ++held->count;
      args->response = held;
    }
    return S_OK;
  };
  return t;
}();

// ---- event arguments -----------------------------------------------------------

struct NavigationArgs : Object {
  std::string uri;
  BOOL user = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 0;
};
ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_table = [] {
  auto t = make_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
  t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<NavigationArgs>(This)->uri);
    return S_OK;
  };
  t.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<NavigationArgs>(This)->user;
    return S_OK;
  };
  t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL value) -> HRESULT {
    self_of<NavigationArgs>(This)->cancel = value;
    return S_OK;
  };
  t.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<NavigationArgs>(This)->cancel;
    return S_OK;
  };
  t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* This, UINT64* value) -> HRESULT {
    *value = self_of<NavigationArgs>(This)->id;
    return S_OK;
  };
  return t;
}();

struct CompletedArgs : Object {
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  UINT64 id = 0;
};
ICoreWebView2NavigationCompletedEventArgsVtbl completed_args_table = [] {
  auto t = make_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
  t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<CompletedArgs>(This)->success;
    return S_OK;
  };
  t.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* This,
                            COREWEBVIEW2_WEB_ERROR_STATUS* value) -> HRESULT {
    *value = self_of<CompletedArgs>(This)->status;
    return S_OK;
  };
  t.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* This, UINT64* value) -> HRESULT {
    *value = self_of<CompletedArgs>(This)->id;
    return S_OK;
  };
  return t;
}();

// A web message as the page posted it. The page's value reaches the host as
// JSON: "When the page calls `postMessage`, the `message` parameter is
// converted to JSON and is posted asynchronously to the WebView2 host
// process" (the runtime's JavaScript reference). A string is held here as
// the page's own UTF-16 text, whole: U+0000 included.
struct MessageArgs : Object {
  std::string source;
  std::wstring text;  // a string message's value
  std::string json;   // the JSON of a message that is no string
  bool is_string = true;
};

// A string value's JSON text. The escapes are those of the browser's JSON
// writer: the short ones, \u00XX for the other control characters, and
// "<", U+2028 and U+2029 as \u escapes; other characters as they are (the
// runtime's exact choice among JSON's equal forms is not documented: a
// reader of JSON must take any of them).
std::wstring json_of_string(const std::wstring& text) {
  std::wstring json = L"\"";
  json.reserve(text.size() + 2);
  for (wchar_t c : text) {
    switch (c) {
      case L'"': json += L"\\\""; break;
      case L'\\': json += L"\\\\"; break;
      case L'\b': json += L"\\b"; break;
      case L'\f': json += L"\\f"; break;
      case L'\n': json += L"\\n"; break;
      case L'\r': json += L"\\r"; break;
      case L'\t': json += L"\\t"; break;
      default:
        if (c < 0x20 || c == L'<' || c == 0x2028 || c == 0x2029) {
          wchar_t escape[8];
          swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
          json += escape;
        } else {
          json += c;
        }
    }
  }
  json += L'"';
  return json;
}

// Text as COM hands it out: CoTaskMemAlloc'd, NUL-terminated. Text holding
// a U+0000 is copied whole, but an LPWSTR carries no length: every reader
// ("Strings" in the API conventions the IDL points to) stops at the first.
LPWSTR co_text_whole(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  return copy;
}

ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_table = [] {
  auto t = make_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  // "The URI of the document that sent this web message."
  t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<MessageArgs>(This)->source);
    return S_OK;
  };
  // "If the message posted from the WebView content to the host is a string
  // type, this method returns the value of that string. If the message
  // posted is some other kind of JavaScript type this method fails with ...
  // E_INVALIDARG" (WebView2.idl).
  t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* value) -> HRESULT {
    auto* args = self_of<MessageArgs>(This);
    if (!args->is_string) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    *value = co_text_whole(args->text);
    return S_OK;
  };
  // "The message posted from the WebView content to the host converted to a
  // JSON string ... postMessage('example') L"\"example\""" (WebView2.idl).
  t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* value) -> HRESULT {
    auto* args = self_of<MessageArgs>(This);
    *value = args->is_string ? co_text_whole(json_of_string(args->text)) : co_text(args->json);
    return S_OK;
  };
  return t;
}();

struct NewWindowArgs : Object {
  std::string uri;
  BOOL user = FALSE;
  BOOL handled = FALSE;
};
ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_table = [] {
  auto t = make_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<NewWindowArgs>(This)->uri);
    return S_OK;
  };
  t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<NewWindowArgs>(This)->user;
    return S_OK;
  };
  t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL value) -> HRESULT {
    self_of<NewWindowArgs>(This)->handled = value;
    return S_OK;
  };
  return t;
}();

struct FailedArgs : Object {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
ICoreWebView2ProcessFailedEventArgsVtbl failed_args_table = [] {
  auto t = make_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
  t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* This,
                               COREWEBVIEW2_PROCESS_FAILED_KIND* value) -> HRESULT {
    *value = self_of<FailedArgs>(This)->kind;
    return S_OK;
  };
  return t;
}();

// A download the test starts: what the shell decided, and its end.
struct DownloadOperation : Object {
  std::string uri;
  std::string path;
  // Settled by the download command before StateChanged is raised, so a handler that asks for the
  // state there finds the end of the download and not IN_PROGRESS.
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  std::vector<HeldHandler> state_changed;
};
ICoreWebView2DownloadOperationVtbl download_table = [] {
  auto t = make_table<ICoreWebView2DownloadOperationVtbl>();
  t.add_StateChanged = [](ICoreWebView2DownloadOperation* This, ICoreWebView2StateChangedEventHandler* handler,
                          EventRegistrationToken* token) -> HRESULT {
    report({{"call", "Download.add_StateChanged"}});
    return hold(self_of<DownloadOperation>(This)->state_changed, handler, token);
  };
  t.get_Uri = [](ICoreWebView2DownloadOperation* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<DownloadOperation>(This)->uri);
    return S_OK;
  };
  t.get_ResultFilePath = [](ICoreWebView2DownloadOperation* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<DownloadOperation>(This)->path);
    return S_OK;
  };
  t.get_State = [](ICoreWebView2DownloadOperation* This, COREWEBVIEW2_DOWNLOAD_STATE* value) -> HRESULT {
    *value = self_of<DownloadOperation>(This)->state;
    return S_OK;
  };
  return t;
}();

// The path starts as the test's proposal and may be replaced by the shell. Cancel, handled and
// path are read back once the handlers have returned and go to the test in the reply.
struct DownloadArgs : Object {
  DownloadOperation* operation = nullptr;
  std::string path;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};
ICoreWebView2DownloadStartingEventArgsVtbl download_args_table = [] {
  auto t = make_table<ICoreWebView2DownloadStartingEventArgsVtbl>();
  t.get_DownloadOperation = [](ICoreWebView2DownloadStartingEventArgs* This,
                               ICoreWebView2DownloadOperation** out) -> HRESULT {
    auto* operation = self_of<DownloadArgs>(This)->operation;
    ++operation->count;
    *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(operation);
    return S_OK;
  };
  t.get_Cancel = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<DownloadArgs>(This)->cancel;
    return S_OK;
  };
  t.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL value) -> HRESULT {
    self_of<DownloadArgs>(This)->cancel = value;
    return S_OK;
  };
  t.get_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<DownloadArgs>(This)->path);
    return S_OK;
  };
  t.put_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* This, LPCWSTR value) -> HRESULT {
    self_of<DownloadArgs>(This)->path = narrow(value);
    return S_OK;
  };
  t.get_Handled = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<DownloadArgs>(This)->handled;
    return S_OK;
  };
  t.put_Handled = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL value) -> HRESULT {
    self_of<DownloadArgs>(This)->handled = value;
    return S_OK;
  };
  return t;
}();

// Arguments for an event whose details the double doesn't supply. Only the IUnknown methods work;
// every other one answers E_NOTIMPL.
struct Empty : Object {};
ICoreWebView2ContentLoadingEventArgsVtbl empty_args_table =
    make_table<ICoreWebView2ContentLoadingEventArgsVtbl>();

// The top-level document's ContentLoading: "`TRUE` if the loaded content is
// an error page" (the runtime's own, for a navigation that failed).
struct LoadingArgs : Object {
  BOOL error_page = FALSE;
  UINT64 id = 0;
};
ICoreWebView2ContentLoadingEventArgsVtbl loading_args_table = [] {
  auto t = make_table<ICoreWebView2ContentLoadingEventArgsVtbl>();
  t.get_IsErrorPage = [](ICoreWebView2ContentLoadingEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<LoadingArgs>(This)->error_page;
    return S_OK;
  };
  t.get_NavigationId = [](ICoreWebView2ContentLoadingEventArgs* This, UINT64* value) -> HRESULT {
    *value = self_of<LoadingArgs>(This)->id;
    return S_OK;
  };
  return t;
}();

// Makes an object ready to be handed out, with its single reference owned by the caller. T and the
// table must belong together, since nothing ties them but the call. Objects with more to do at
// their end, such as View and Response, have destroy replaced right after this.
template <class T, class Table>
T* make(const Table* table, std::vector<const IID*> iids) {
  auto* object = new T;
  object->table = table;
  object->iids = std::move(iids);
  object->destroy = destroy_as<T>;
  return object;
}

// ---- frames --------------------------------------------------------------------

struct Frame : Object {
  std::string name;
  std::vector<HeldHandler> messages, destroyed, content_loading;
  int documents = 1;  // counted up as the frame loads another
};
ICoreWebView2Frame2Vtbl frame_table = [] {
  auto t = make_table<ICoreWebView2Frame2Vtbl>();
  t.get_Name = [](ICoreWebView2Frame2* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<Frame>(This)->name);
    return S_OK;
  };
  t.add_ContentLoading = [](ICoreWebView2Frame2* This, ICoreWebView2FrameContentLoadingEventHandler* handler,
                            EventRegistrationToken* token) -> HRESULT {
    return hold(self_of<Frame>(This)->content_loading, handler, token);
  };
  t.add_Destroyed = [](ICoreWebView2Frame2* This, ICoreWebView2FrameDestroyedEventHandler* handler,
                       EventRegistrationToken* token) -> HRESULT {
    return hold(self_of<Frame>(This)->destroyed, handler, token);
  };
  t.add_WebMessageReceived = [](ICoreWebView2Frame2* This,
                                ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                EventRegistrationToken* token) -> HRESULT {
    report({{"call", "Frame.add_WebMessageReceived"}, {"frame", self_of<Frame>(This)->name}});
    return hold(self_of<Frame>(This)->messages, handler, token);
  };
  t.PostWebMessageAsJson = [](ICoreWebView2Frame2* This, LPCWSTR json) -> HRESULT {
    report({{"call", "Frame.PostWebMessageAsJson"}, {"frame", self_of<Frame>(This)->name},
            {"document", self_of<Frame>(This)->documents}, {"json", narrow(json)}});
    return S_OK;
  };
  return t;
}();

struct FrameCreatedArgs : Object {
  Frame* frame = nullptr;
};
ICoreWebView2FrameCreatedEventArgsVtbl frame_created_args_table = [] {
  auto t = make_table<ICoreWebView2FrameCreatedEventArgsVtbl>();
  t.get_Frame = [](ICoreWebView2FrameCreatedEventArgs* This, ICoreWebView2Frame** out) -> HRESULT {
    auto* frame = self_of<FrameCreatedArgs>(This)->frame;
    ++frame->count;
    *out = reinterpret_cast<ICoreWebView2Frame*>(frame);
    return S_OK;
  };
  return t;
}();

// ---- settings ------------------------------------------------------------------

struct Settings : Object {};
ICoreWebView2SettingsVtbl settings_table = [] {
  auto t = make_table<ICoreWebView2SettingsVtbl>();
#define ZV_SETTING(name)                                                        \
  t.put_##name = [](ICoreWebView2Settings*, BOOL value) -> HRESULT {             \
    report({{"call", "Settings.put_" #name}, {"value", value != FALSE}});       \
    return S_OK;                                                                \
  };
  ZV_SETTING(IsScriptEnabled)
  ZV_SETTING(IsWebMessageEnabled)
  ZV_SETTING(AreDefaultScriptDialogsEnabled)
  ZV_SETTING(IsStatusBarEnabled)
  ZV_SETTING(AreDevToolsEnabled)
  ZV_SETTING(AreDefaultContextMenusEnabled)
  ZV_SETTING(IsZoomControlEnabled)
#undef ZV_SETTING
  return t;
}();

// ---- the web view ----------------------------------------------------------------

struct Environment;

struct View : Object {
  Environment* environment = nullptr;
  // Closed by the end of its browser process: "The WebView automatically
  // moves to the Closed state" (COREWEBVIEW2_PROCESS_FAILED_KIND_
  // BROWSER_PROCESS_EXITED); what is asked of it then fails.
  bool closed = false;
  bool printing = false;  // a Print or PrintToPdf not yet completed
  int scripts = 0, scripts_ready = 0;  // added for every document; ready of them
  Settings* settings = nullptr;
  HWND parent = nullptr;
  std::string source = "about:blank";
  UINT64 navigations = 0;
  // A navigation whose server has sent nothing yet (the test's "no_answer"):
  // it ends when stopped or left for another.
  UINT64 unanswered = 0;
  // The controller's: its ZoomFactor and AcceleratorKeyPressed handlers.
  double zoom = 1.0;
  std::vector<HeldHandler> accelerator_keys;
  std::vector<HeldHandler> navigation_starting, content_loading, navigation_completed, new_window,
      web_message, process_failed, resource_requested, frame_created, download_starting;
  std::vector<std::string> filters;
  std::map<std::string, Frame*> frames;
};

View* the_view = nullptr;  // the main window's (the first made)
// In the order the views were made; the "view" number of a command is a position in this list.
// When a view is destroyed the later ones move up, so the view that was 1 becomes 0 once the first
// is gone.
std::vector<View*> views;

bool matches_filter(const View& view, const std::string& uri) {
  for (const auto& filter : view.filters) {
    if (!filter.empty() && filter.back() == '*') {
      if (uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0) return true;
    } else if (uri == filter) {
      return true;
    }
  }
  return false;
}

IStream* response_stream(Response* response) { return response->content; }

// Tells the shell that each frame is gone, then gives up the map's reference. The event comes
// first, so the frame still exists while its handlers run. Called when a new document replaces the
// old one and when the controller closes.
void drop_frames(View& view) {
  for (auto& [name, frame] : view.frames) {
    raise<ICoreWebView2FrameDestroyedEventHandler>(frame->destroyed,
                                                   reinterpret_cast<ICoreWebView2Frame*>(frame),
                                                   static_cast<IUnknown*>(nullptr));
    release(frame);
  }
  view.frames.clear();
}

// What the shell answers to a request for the address that one of its
// filters takes: status, headers and the body, as the runtime would read them.
Json request_resource(View& view, const std::string& uri) {
  Json record = Json::object();
  auto* request = make<Request>(&request_table, {&IID_ICoreWebView2WebResourceRequest});
  request->uri = uri;
  auto* args = make<ResourceArgs>(&resource_args_table, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
  args->request = request;
  // The answer has to be there when this returns. The arguments offer no deferral, so a response
  // that the shell sets later would come too late to be seen.
  raise<ICoreWebView2WebResourceRequestedEventHandler>(
      view.resource_requested, reinterpret_cast<ICoreWebView2*>(&view),
      reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  if (args->response != nullptr) {
    record["status"] = args->response->status;
    record["headers"] = args->response->headers;
    std::string body;
    if (IStream* stream = response_stream(args->response)) {
      LARGE_INTEGER start{};
      // Back to the beginning, because the shell may have written the content through this same
      // stream and left its position at the end, where a read gives nothing.
      stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG got = 0;
      while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0)
        body.append(buffer, got);
    }
    record["bytes"] = body.size();
    // The 7 is the length of the opening tag. For a body of <title>Hi</title>, open is 0 and close
    // is 9, so 2 characters from position 7 give Hi. With a tag missing, or the closing one first,
    // the title is empty. It lets a test recognise a page even when its body is too large to be
    // sent.
    record["title"] = [&body] {
      const auto open = body.find("<title>");
      const auto close = body.find("</title>");
      return open != std::string::npos && close != std::string::npos && close > open
                 ? body.substr(open + 7, close - open - 7)
                 : std::string();
    }();
    // Larger bodies are left out to keep the record short; the test still gets their size and
    // title.
    if (body.size() <= 65536) record["body"] = body;
    release(args->response);
  } else {
    // A null status tells the test that the filter took the address but no handler gave a
    // response, which differs from an address no filter takes.
    record["status"] = nullptr;
  }
  release(args);
  release(request);
  return record;
}

// How a navigation ends, as NavigationCompleted tells it.
void complete(View& view, UINT64 id, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto* completed = make<CompletedArgs>(&completed_args_table, {&IID_ICoreWebView2NavigationCompletedEventArgs});
  completed->id = id;
  completed->success = success;
  completed->status = status;
  raise<ICoreWebView2NavigationCompletedEventHandler>(
      view.navigation_completed, reinterpret_cast<ICoreWebView2*>(&view),
      reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed));
  release(completed);
}

void content_loading(View& view, UINT64 id, bool error_page) {
  drop_frames(view);
  auto* loading = make<LoadingArgs>(&loading_args_table, {&IID_ICoreWebView2ContentLoadingEventArgs});
  loading->error_page = error_page ? TRUE : FALSE;
  loading->id = id;
  raise<ICoreWebView2ContentLoadingEventHandler>(view.content_loading, reinterpret_cast<ICoreWebView2*>(&view),
                                                 reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
  release(loading);
}

// A navigation's end that the test names, by WebView2.idl's names for
// COREWEBVIEW2_WEB_ERROR_STATUS.
std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> error_status(const std::string& name) {
  static const std::map<std::string, COREWEBVIEW2_WEB_ERROR_STATUS> statuses{
      {"unknown", COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN},
      {"certificate_is_invalid", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID},
      {"server_unreachable", COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE},
      {"timeout", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT},
      {"connection_aborted", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED},
      {"connection_reset", COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET},
      {"disconnected", COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED},
      {"cannot_connect", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT},
      {"host_name_not_resolved", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
      {"operation_canceled", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED},
      {"valid_authentication_credentials_required",
       COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED},
  };
  auto found = statuses.find(name);
  if (found == statuses.end()) return std::nullopt;
  return found->second;
}

// The navigation still waiting for its server ends: "For original
// navigation if the app navigates the WebView2 in a rapid succession away
// after the load for original navigation commenced, but before it
// completed" and for Stop ("Stop all navigations"), OPERATION_CANCELED.
void end_unanswered(View& view) {
  if (view.unanswered == 0) return;
  const UINT64 id = view.unanswered;
  view.unanswered = 0;
  complete(view, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
}

// What the runtime does for one top-level navigation, as far as the shell
// sees it. With a failure ("fail": a status name), the load ends "in an error
// page (failures due to no network, DNS lookup failure, HTTP server responds
// with 4xx)": ContentLoading with IsErrorPage (unless "error_page" is false:
// a server's own 4xx page), then NavigationCompleted with IsSuccess FALSE and
// the status. With "no_answer" the server never answers: nothing follows
// NavigationStarting.
void navigate(View& view, const std::string& uri, bool user, const std::string& fail = "",
              bool error_page = true) {
  end_unanswered(view);
  auto* starting = make<NavigationArgs>(&navigation_args_table, {&IID_ICoreWebView2NavigationStartingEventArgs});
  starting->uri = uri;
  starting->user = user ? TRUE : FALSE;
  const UINT64 id = starting->id = ++view.navigations;
  raise<ICoreWebView2NavigationStartingEventHandler>(
      view.navigation_starting, reinterpret_cast<ICoreWebView2*>(&view),
      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(starting));
  const bool cancelled = starting->cancel != FALSE;
  release(starting);
  Json record{{"navigation", uri}, {"cancelled", cancelled}, {"scripts", view.scripts},
              {"scripts_ready", view.scripts_ready}};
  if (cancelled) {
    // "A cancelled navigation will fire a `NavigationCompleted` event with a
    // `WebErrorStatus` of `COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED`."
    complete(view, id, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    report(record);
    return;
  }
  if (fail == "no_answer") {
    view.unanswered = id;
    record["unanswered"] = true;
    report(record);
    return;
  }
  if (!fail.empty()) {
    const auto status = error_status(fail);
    view.source = uri;
    content_loading(view, id, error_page);
    complete(view, id, FALSE, status.value_or(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN));
    record["failed"] = fail;
    report(record);
    return;
  }
  if (matches_filter(view, uri)) {
    const Json answer = request_resource(view, uri);
    for (auto& [key, value] : answer.items()) record[key] = value;
  }
  view.source = uri;
  content_loading(view, id, false);
  complete(view, id, TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  report(record);
}

// How the next prints end, as the test set it ("print_plan"): the bytes
// PrintToPdf writes (none: no file), the error code and success flag or
// print status the completion handler gets, and whether the completions wait
// for the test ("finish_prints") rather than coming at once.
struct PrintPlan {
  // When present, the bytes are written even if the plan also carries an error or a failed flag,
  // so a test can combine a file on disk with a reported failure, or a reported success with no
  // file.
  std::optional<std::string> pdf = std::string("%PDF-1.4\n% written by the WebView2 test double\n%%EOF\n");
  HRESULT error = S_OK;
  bool succeeded = true;
  COREWEBVIEW2_PRINT_STATUS status = COREWEBVIEW2_PRINT_STATUS_SUCCEEDED;
  bool hold = false;
};
PrintPlan print_plan;
std::vector<std::function<void()>> held_scripts;  // script completions the test holds
std::vector<std::function<void()>> held_prints;

// Replaces a file that is already there. The handle is closed before this returns, so the shell
// can open the file in the handler that is called next; until then no one else can open it, as no
// sharing is allowed.
void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Even without hold the completion goes through later, so the shell's handler isn't called from
// inside its own Print or PrintToPdf call.
void end_print(std::function<void()> completion) {
  if (print_plan.hold)
    held_prints.push_back(std::move(completion));
  else
    later(std::move(completion));
}

Environment* environment_of(View* view) { return view->environment; }
int environment_number(View* view);

ICoreWebView2_16Vtbl view_table = [] {
  auto t = make_table<ICoreWebView2_16Vtbl>();
  t.get_Settings = [](ICoreWebView2_16* This, ICoreWebView2Settings** out) -> HRESULT {
    auto* settings = self_of<View>(This)->settings;
    ++settings->count;
    *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
    return S_OK;
  };
  t.get_Source = [](ICoreWebView2_16* This, LPWSTR* value) -> HRESULT {
    *value = co_text(self_of<View>(This)->source);
    return S_OK;
  };
  t.Navigate = [](ICoreWebView2_16* This, LPCWSTR uri) -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const std::string target = narrow(uri);
    report({{"call", "Navigate"}, {"uri", target}, {"environment", environment_number(view)}});
    ++view->count;
    later([view, target] {
      navigate(*view, target, false);
      release(view);
    });
    return S_OK;
  };
  t.Stop = [](ICoreWebView2_16* This) -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "Stop"}, {"unanswered", view->unanswered != 0}});
    ++view->count;
    later([view] {
      end_unanswered(*view);
      release(view);
    });
    return S_OK;
  };
  t.Reload = [](ICoreWebView2_16* This) -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "Reload"}});
    ++view->count;
    later([view] {
      navigate(*view, view->source, false);
      release(view);
    });
    return S_OK;
  };
#define ZV_EVENT(name, handler_type, list)                                                    \
  t.add_##name = [](ICoreWebView2_16* This, handler_type* handler, EventRegistrationToken* token) \
      -> HRESULT {                                                                            \
    report({{"call", "add_" #name}});                                                         \
    return hold(self_of<View>(This)->list, handler, token);                                   \
  };
  ZV_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
  ZV_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading)
  ZV_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed)
  ZV_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window)
  ZV_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message)
  ZV_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
  ZV_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested)
  ZV_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created)
  ZV_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting)
#undef ZV_EVENT
  t.AddWebResourceRequestedFilter = [](ICoreWebView2_16* This, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    report({{"call", "AddWebResourceRequestedFilter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    self_of<View>(This)->filters.push_back(narrow(uri));
    return S_OK;
  };
  // "This method runs asynchronously, and you must wait for the completion
  // handler to finish before the injected script is ready to run. When this
  // method completes, the `Invoke` method of the handler is run with the
  // `id` of the injected script" (WebView2.idl). A script is counted as
  // ready once its handler has run; every navigation reports how many were.
  // With ZV_WEBVIEW2_DOUBLE_HOLD_SCRIPTS set (a slow first start), the
  // completions wait for the test's "release_scripts".
  t.AddScriptToExecuteOnDocumentCreated = [](ICoreWebView2_16* This, LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
      -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", narrow(script)}});
    ++view->scripts;
    ++view->count;
    if (handler != nullptr) handler->lpVtbl->AddRef(handler);
    const int number = view->scripts;
    auto complete = [view, handler, number] {
      ++view->scripts_ready;
      if (handler != nullptr) {
        const std::wstring id = std::to_wstring(number);
        handler->lpVtbl->Invoke(handler, S_OK, id.c_str());
        handler->lpVtbl->Release(handler);
      }
      release(view);
    };
    if (GetEnvironmentVariableW(L"ZV_WEBVIEW2_DOUBLE_HOLD_SCRIPTS", nullptr, 0) > 0)
      held_scripts.push_back(std::move(complete));
    else
      later(std::move(complete));
    return S_OK;
  };
  t.ExecuteScript = [](ICoreWebView2_16* This, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler)
      -> HRESULT {
    report({{"call", "ExecuteScript"}, {"script", narrow(script)}, {"source", self_of<View>(This)->source}});
    if (handler != nullptr) {
      handler->lpVtbl->AddRef(handler);
      later([handler] {
        handler->lpVtbl->Invoke(handler, S_OK, L"null");
        handler->lpVtbl->Release(handler);
      });
    }
    return S_OK;
  };
  t.PostWebMessageAsJson = [](ICoreWebView2_16* This, LPCWSTR json) -> HRESULT {
    if (self_of<View>(This)->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "PostWebMessageAsJson"}, {"json", narrow(json)}, {"source", self_of<View>(This)->source}});
    return S_OK;
  };
  t.get_Environment = [](ICoreWebView2_16* This, ICoreWebView2Environment** out) -> HRESULT {
    auto* environment = reinterpret_cast<Object*>(environment_of(self_of<View>(This)));
    ++environment->count;
    *out = reinterpret_cast<ICoreWebView2Environment*>(environment);
    return S_OK;
  };
  // "Only one `Printing` operation can be in progress at a time. If `Print`
  // is called while a `Print` or `PrintToPdf` ... job is in progress, the
  // completed handler is immediately invoked with `E_ABORT` ... This is only
  // for printing operation on one webview." (WebView2.idl)
  t.PrintToPdf = [](ICoreWebView2_16* This, LPCWSTR path, ICoreWebView2PrintSettings* settings,
                    ICoreWebView2PrintToPdfCompletedHandler* handler) -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "PrintToPdf"}, {"path", narrow(path)}, {"busy", view->printing},
            {"settings", settings != nullptr ? self_of<PrintSettings>(settings)->values : Json()}});
    if (view->printing) {
      handler->lpVtbl->Invoke(handler, E_ABORT, FALSE);
      return S_OK;
    }
    view->printing = true;
    ++view->count;
    const std::wstring target = path;
    handler->lpVtbl->AddRef(handler);
    end_print([view, handler, target, plan = print_plan] {
      view->printing = false;
      if (plan.pdf) write_file(target, *plan.pdf);
      handler->lpVtbl->Invoke(handler, plan.error, plan.succeeded ? TRUE : FALSE);
      handler->lpVtbl->Release(handler);
      release(view);
    });
    return S_OK;
  };
  t.Print = [](ICoreWebView2_16* This, ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler)
      -> HRESULT {
    auto* view = self_of<View>(This);
    if (view->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    Json values = settings != nullptr ? self_of<PrintSettings>(settings)->values : Json::object();
    report({{"call", "Print"}, {"settings", values}, {"busy", view->printing}});
    if (view->printing) {
      handler->lpVtbl->Invoke(handler, E_ABORT, COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR);
      return S_OK;
    }
    view->printing = true;
    ++view->count;
    handler->lpVtbl->AddRef(handler);
    end_print([view, handler, plan = print_plan] {
      view->printing = false;
      handler->lpVtbl->Invoke(handler, plan.error, plan.status);
      handler->lpVtbl->Release(handler);
      release(view);
    });
    return S_OK;
  };
  return t;
}();

void destroy_view(Object* object) {
  auto* view = static_cast<View*>(object);
  // Taken off the list before it is deleted, so that view_for can't find a view that no longer
  // exists.
  std::erase(views, view);
  if (the_view == view) the_view = nullptr;
  delete view;
}

// ---- the controller ----------------------------------------------------------------

struct Controller : Object {
  View* view = nullptr;
};
ICoreWebView2Controller4Vtbl controller_table = [] {
  auto t = make_table<ICoreWebView2Controller4Vtbl>();
  t.get_CoreWebView2 = [](ICoreWebView2Controller4* This, ICoreWebView2** out) -> HRESULT {
    auto* view = self_of<Controller>(This)->view;
    if (view == nullptr) return E_FAIL;
    ++view->count;
    *out = reinterpret_cast<ICoreWebView2*>(view);
    return S_OK;
  };
  t.put_IsVisible = [](ICoreWebView2Controller4*, BOOL value) -> HRESULT {
    report({{"call", "Controller.put_IsVisible"}, {"value", value != FALSE}});
    return S_OK;
  };
  t.put_Bounds = [](ICoreWebView2Controller4*, RECT) -> HRESULT { return S_OK; };
  t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4*) -> HRESULT {
    report({{"call", "Controller.NotifyParentWindowPositionChanged"}});
    return S_OK;
  };
  t.MoveFocus = [](ICoreWebView2Controller4*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT { return S_OK; };
  // "Specifying a `zoomFactor` less than or equal to `0` is not allowed."
  t.put_ZoomFactor = [](ICoreWebView2Controller4* This, double value) -> HRESULT {
    auto* view = self_of<Controller>(This)->view;
    if (view == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "Controller.put_ZoomFactor"}, {"value", value}});
    if (!(value > 0)) return E_INVALIDARG;
    view->zoom = value;
    return S_OK;
  };
  t.get_ZoomFactor = [](ICoreWebView2Controller4* This, double* value) -> HRESULT {
    auto* view = self_of<Controller>(This)->view;
    if (view == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    *value = view->zoom;
    return S_OK;
  };
  t.add_AcceleratorKeyPressed = [](ICoreWebView2Controller4* This, ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                   EventRegistrationToken* token) -> HRESULT {
    auto* view = self_of<Controller>(This)->view;
    if (view == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    report({{"call", "Controller.add_AcceleratorKeyPressed"}});
    return hold(view->accelerator_keys, handler, token);
  };
  t.put_AllowExternalDrop = [](ICoreWebView2Controller4*, BOOL value) -> HRESULT {
    report({{"call", "Controller.put_AllowExternalDrop"}, {"value", value != FALSE}});
    return S_OK;
  };
  t.Close = [](ICoreWebView2Controller4* This) -> HRESULT {
    auto* controller = self_of<Controller>(This);
    if (controller->view != nullptr) {
      report({{"call", "Controller.Close"}});
      drop_frames(*controller->view);
      release(controller->view);
      controller->view = nullptr;
    }
    return S_OK;
  };
  return t;
}();

// A key pressed or released while the web view has the focus. "Verify
// whether Ctrl or Alt are pressed by running `GetKeyState(VK_CONTROL)` or
// `GetKeyState(VK_MENU)`": the double sets the shell thread's key state for
// the time of the event.
struct KeyArgs : Object {
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  UINT key = 0;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  BOOL handled = FALSE;
};
ICoreWebView2AcceleratorKeyPressedEventArgsVtbl key_args_table = [] {
  auto t = make_table<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>();
  t.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, COREWEBVIEW2_KEY_EVENT_KIND* value) -> HRESULT {
    *value = self_of<KeyArgs>(This)->kind;
    return S_OK;
  };
  t.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, UINT* value) -> HRESULT {
    *value = self_of<KeyArgs>(This)->key;
    return S_OK;
  };
  t.get_PhysicalKeyStatus = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                               COREWEBVIEW2_PHYSICAL_KEY_STATUS* value) -> HRESULT {
    *value = self_of<KeyArgs>(This)->status;
    return S_OK;
  };
  t.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, BOOL value) -> HRESULT {
    self_of<KeyArgs>(This)->handled = value;
    return S_OK;
  };
  t.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, BOOL* value) -> HRESULT {
    *value = self_of<KeyArgs>(This)->handled;
    return S_OK;
  };
  return t;
}();

// ---- the environment ------------------------------------------------------------------

// An environment and its browser process; numbered in the order made.
struct Environment : Object {
  int number = 0;
  bool browser_gone = false;  // its browser process ended
};
int environments_made = 0;
int environment_number(View* view) { return view->environment->number; }

ICoreWebView2Environment6Vtbl environment_table = [] {
  auto t = make_table<ICoreWebView2Environment6Vtbl>();
  t.CreateCoreWebView2Controller = [](ICoreWebView2Environment6* This, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
      -> HRESULT {
    auto* environment = self_of<Environment>(This);
    report({{"call", "CreateCoreWebView2Controller"}, {"environment", environment->number}});
    // Its browser process is gone: nothing more comes of this environment.
    if (environment->browser_gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    handler->lpVtbl->AddRef(handler);
    // Creation that fails as the test asks (ZV_WEBVIEW2_DOUBLE_CONTROLLER_FAILS:
    // "<HRESULT>" for every creation, "<HRESULT>:<n>" for the first n), in
    // the completion handler. "The app should retry
    // CreateCoreWebView2Controller upon failure, unless the error code is
    // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)" (WebView2.idl).
    static int failed_so_far = 0;
    if (auto plan = setting("ZV_WEBVIEW2_DOUBLE_CONTROLLER_FAILS")) {
      const HRESULT error = static_cast<HRESULT>(std::stoul(plan->substr(0, plan->find(':')), nullptr, 0));
      const int times = plan->find(':') == std::string::npos ? 1 << 30 : std::stoi(plan->substr(plan->find(':') + 1));
      if (failed_so_far < times) {
        ++failed_so_far;
        later([handler, error] {
          handler->lpVtbl->Invoke(handler, error, nullptr);
          handler->lpVtbl->Release(handler);
        });
        return S_OK;
      }
    }
    later([environment, parent, handler] {
      auto* view = make<View>(&view_table, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                             &IID_ICoreWebView2_4, &IID_ICoreWebView2_5, &IID_ICoreWebView2_6,
                                             &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                                             &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                                             &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                                             &IID_ICoreWebView2_16});
      view->destroy = destroy_view;
      view->environment = environment;
      view->parent = parent;
      view->settings = make<Settings>(&settings_table, {&IID_ICoreWebView2Settings});
      views.push_back(view);
      if (the_view == nullptr) the_view = view;
      auto* controller = make<Controller>(&controller_table, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                                              &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
      controller->view = view;
      // Let go without Close (a controller closed by the runtime): its web
      // view goes with it.
      controller->destroy = [](Object* object) {
        auto* held = static_cast<Controller*>(object);
        if (held->view != nullptr) {
          drop_frames(*held->view);
          release(held->view);
        }
        delete held;
      };
      handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
      handler->lpVtbl->Release(handler);
      release(controller);
    });
    return S_OK;
  };
  t.CreateWebResourceResponse = [](ICoreWebView2Environment6*, IStream* content, int status, LPCWSTR,
                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    auto* response = make<Response>(&response_table, {&IID_ICoreWebView2WebResourceResponse});
    response->status = status;
    response->headers = narrow(headers);
    response->content = content;
    if (content != nullptr) content->lpVtbl->AddRef(content);
    response->destroy = [](Object* object) {
      auto* held = static_cast<Response*>(object);
      if (held->content != nullptr) held->content->lpVtbl->Release(held->content);
      delete held;
    };
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
    return S_OK;
  };
  t.get_BrowserVersionString = [](ICoreWebView2Environment6*, LPWSTR* value) -> HRESULT {
    *value = co_text(installed_version());
    return S_OK;
  };
  t.CreatePrintSettings = [](ICoreWebView2Environment6*, ICoreWebView2PrintSettings** out) -> HRESULT {
    report({{"call", "CreatePrintSettings"}});
    *out = reinterpret_cast<ICoreWebView2PrintSettings*>(make_print_settings());
    return S_OK;
  };
  return t;
}();

// ---- what the test asks for ------------------------------------------------------------

// The test's web view by number: the open ones in the order made (a web
// view closed by its browser process's end no longer counts).
View* view_for(const Json& command) {
  const auto index = command.value("view", 0);
  std::vector<View*> open;
  for (View* view : views)
    if (!view->closed) open.push_back(view);
  return index >= 0 && static_cast<std::size_t>(index) < open.size() ? open[static_cast<std::size_t>(index)]
                                                                      : nullptr;
}

// A frame comes into being the first time a command names it. FrameCreated is raised before the
// frame is returned, so the shell has had its chance to listen when frame_message then raises the
// message. The same name gives the same frame until a navigation drops it, after which it is made
// and announced anew.
Frame* frame_named(View& view, const std::string& name) {
  auto found = view.frames.find(name);
  if (found != view.frames.end()) return found->second;
  auto* frame = make<Frame>(&frame_table, {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2});
  frame->name = name;
  view.frames[name] = frame;
  auto* args = make<FrameCreatedArgs>(&frame_created_args_table, {&IID_ICoreWebView2FrameCreatedEventArgs});
  args->frame = frame;
  raise<ICoreWebView2FrameCreatedEventHandler>(view.frame_created, reinterpret_cast<ICoreWebView2*>(&view),
                                               reinterpret_cast<ICoreWebView2FrameCreatedEventArgs*>(args));
  release(args);
  return frame;
}

void run_command(const Json& command) {
  const std::string action = command.value("do", "");
  View* view = view_for(command);
  Json done{{"done", action}, {"id", command.value("id", 0)}};
  if (action == "print_plan") {
    PrintPlan plan;
    if (command.contains("pdf")) plan.pdf = command["pdf"].is_string() ? std::optional(command.value("pdf", "")) : std::nullopt;
    plan.error = static_cast<HRESULT>(command.value("error", 0L));
    plan.succeeded = command.value("succeeded", true);
    plan.status = static_cast<COREWEBVIEW2_PRINT_STATUS>(command.value("status", 0));
    plan.hold = command.value("hold", false);
    print_plan = plan;
    report(done);
    return;
  }
  // Completions the test held, run now; how many.
  auto run_held = [](std::vector<std::function<void()>>& list) {
    auto held = std::move(list);
    list.clear();
    for (auto& completion : held) completion();
    return held.size();
  };
  if (action == "release_scripts" || action == "finish_prints") {
    if (action == "release_scripts")
      done["released"] = run_held(held_scripts);
    else
      done["finished"] = run_held(held_prints);
    report(done);
    return;
  }
  if (view == nullptr) {
    done["error"] = "no web view yet";
  } else if (action == "navigate") {
    navigate(*view, command.value("url", ""), command.value("user", true), command.value("fail", ""),
             command.value("error_page", true));
  } else if (action == "web_message" || action == "frame_message") {
    auto* args = make<MessageArgs>(&message_args_table, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = command.value("source", view->source);
    args->is_string = command.value("is_string", true);
    // The test's line is JSON in UTF-8: the message arrives whole, a NUL
    // included, and is held as the page's UTF-16 text.
    if (args->is_string)
      args->text = wide_whole(command.value("message", ""));
    else
      args->json = command.value("message", "");
    if (action == "web_message") {
      raise<ICoreWebView2WebMessageReceivedEventHandler>(
          view->web_message, reinterpret_cast<ICoreWebView2*>(view),
          reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    } else {
      Frame* frame = frame_named(*view, command.value("frame", "frame"));
      raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(
          frame->messages, reinterpret_cast<ICoreWebView2Frame*>(frame),
          reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    }
    release(args);
    // The page moves on before anything else can happen: the shell's answer
    // to that message, when it comes later, finds another document.
    if (command.contains("then_navigate")) navigate(*view, command.value("then_navigate", ""), true);
    // So may the frame alone: it loads another document.
    if (command.value("then_frame_navigates", false)) {
      Frame* frame = frame_named(*view, command.value("frame", "frame"));
      ++frame->documents;
      auto* loading = make<Empty>(&empty_args_table, {&IID_ICoreWebView2ContentLoadingEventArgs});
      raise<ICoreWebView2FrameContentLoadingEventHandler>(frame->content_loading,
                                                          reinterpret_cast<ICoreWebView2Frame*>(frame),
                                                          reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
      release(loading);
    }
  } else if (action == "resource") {
    // A request the page would make (a frame, an image) for the address.
    const std::string url = command.value("url", "");
    done["filtered"] = matches_filter(*view, url);
    if (done["filtered"]) done["response"] = request_resource(*view, url);
  } else if (action == "download") {
    // The runtime proposes a file; the shell may move it, must take the
    // download as handled, and hears how it ends: the double writes the
    // test's bytes where the shell said ("completed") or nothing.
    auto* operation = make<DownloadOperation>(&download_table, {&IID_ICoreWebView2DownloadOperation});
    operation->uri = command.value("url", "");
    auto* args = make<DownloadArgs>(&download_args_table, {&IID_ICoreWebView2DownloadStartingEventArgs});
    args->operation = operation;
    args->path = command.value("path", "");
    raise<ICoreWebView2DownloadStartingEventHandler>(
        view->download_starting, reinterpret_cast<ICoreWebView2*>(view),
        reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    done["cancelled"] = args->cancel != FALSE;
    done["handled"] = args->handled != FALSE;
    done["path"] = args->path;
    if (!args->cancel) {
      operation->path = args->path;
      const std::string end = command.value("end", "completed");
      operation->state = end == "completed" ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                            : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      if (operation->state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED)
        write_file(wide(operation->path), command.value("content", ""));
      raise<ICoreWebView2StateChangedEventHandler>(operation->state_changed,
                                                   reinterpret_cast<ICoreWebView2DownloadOperation*>(operation),
                                                   static_cast<IUnknown*>(nullptr));
    }
    release(args);
    release(operation);
  } else if (action == "new_window") {
    auto* args = make<NewWindowArgs>(&new_window_args_table, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = command.value("url", "");
    args->user = command.value("user", false) ? TRUE : FALSE;
    raise<ICoreWebView2NewWindowRequestedEventHandler>(
        view->new_window, reinterpret_cast<ICoreWebView2*>(view),
        reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    done["handled"] = args->handled != FALSE;
    release(args);
  } else if (action == "process_failed") {
    // The kinds as WebView2.idl names them. The end of the browser process
    // closes every web view of its environment, and each hears of it.
    static const std::map<std::string, COREWEBVIEW2_PROCESS_FAILED_KIND> kinds{
        {"browser_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
        {"render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
        {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE},
        {"frame_render_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED},
        {"utility_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED},
        {"gpu_exited", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED},
    };
    auto kind = kinds.find(command.value("kind", "render_exited"));
    if (kind == kinds.end()) {
      done["error"] = "unknown kind";
    } else {
      std::vector<View*> hearing{view};
      if (kind->second == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        view->environment->browser_gone = true;
        hearing.clear();
        for (View* other : views)
          if (other->environment == view->environment && !other->closed) hearing.push_back(other);
        for (View* other : hearing) other->closed = true;
      }
      for (View* other : hearing) {
        ++other->count;
        auto* args = make<FailedArgs>(&failed_args_table, {&IID_ICoreWebView2ProcessFailedEventArgs});
        args->kind = kind->second;
        raise<ICoreWebView2ProcessFailedEventHandler>(other->process_failed, reinterpret_cast<ICoreWebView2*>(other),
                                                      reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
        release(args);
        release(other);
      }
      done["views"] = hearing.size();
    }
  } else if (action == "key") {
    // "`AcceleratorKeyPressed` runs when an accelerator key or key combo is
    // pressed or released while the WebView is focused": F5, or a key with
    // Ctrl or Alt held. "repeat": "Auto-repeated key events caused by
    // holding the key down also triggers this event" (WasKeyDown set).
    auto* args = make<KeyArgs>(&key_args_table, {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
    const std::string kind = command.value("kind", "down");
    args->kind = kind == "up"          ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP
                 : kind == "system_down" ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                         : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    args->key = command.value("key", 0u);
    args->status.RepeatCount = 1;
    args->status.WasKeyDown = command.value("repeat", false) ? TRUE : FALSE;
    args->status.IsKeyReleased = kind == "up" ? TRUE : FALSE;
    BYTE saved[256] = {};
    GetKeyboardState(saved);
    BYTE held[256];
    std::memcpy(held, saved, sizeof held);
    auto press = [&held](int key, bool down) { held[key] = down ? 0x80 : 0; };
    press(VK_CONTROL, command.value("ctrl", false));
    press(VK_LCONTROL, command.value("ctrl", false));
    press(VK_SHIFT, command.value("shift", false));
    press(VK_LSHIFT, command.value("shift", false));
    press(VK_MENU, command.value("alt", false));
    press(VK_LMENU, command.value("alt", false));
    SetKeyboardState(held);
    done["ctrl_seen"] = GetKeyState(VK_CONTROL) < 0;
    raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        view->accelerator_keys, static_cast<ICoreWebView2Controller*>(nullptr),
        reinterpret_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
    SetKeyboardState(saved);
    done["handled"] = args->handled != FALSE;
    release(args);
  } else if (action == "close_window") {
    PostMessageW(view->parent, WM_CLOSE, 0, 0);
  } else if (action == "state") {
    done["source"] = view->source;
    done["views"] = views.size();
    done["environment"] = environment_of(view)->number;
    done["closed"] = view->closed;
    done["frames"] = view->frames.size();
    done["zoom"] = view->zoom;
  } else {
    done["error"] = "unknown action";
  }
  report(done);
}

void read_commands() {
  std::string pending;
  std::size_t searched = 0;  // no line end before this in pending
  char buffer[65536];
  for (;;) {
    const int got = recv(test_line, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n', searched)) != std::string::npos) {
      auto command = std::make_shared<Json>(Json::parse(pending.substr(0, end), nullptr, false));
      pending.erase(0, end + 1);
      searched = 0;
      if (!command->is_discarded()) later([command] { run_command(*command); });
    }
    searched = pending.size();
  }
}

void connect_to_test() {
  char port[16] = {};
  // Without the variable there is no test to talk to: the double stays unconnected, and report
  // drops what it is given.
  if (GetEnvironmentVariableA("ZV_WEBVIEW2_DOUBLE_PORT", port, sizeof port) == 0) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET line = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(line, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(line);
    return;
  }
  // Set before the reading thread starts, so that thread finds a valid socket without a lock.
  test_line = line;
  // Ends with the process: the test closes its end when it is done.
  std::thread(read_commands).detach();
}

// ---- the loader's entry points ------------------------------------------------------------

// The dotted numbers of a version; nothing when it does not parse.
std::optional<std::vector<unsigned long>> version_numbers(PCWSTR text) {
  if (text == nullptr) return std::nullopt;
  std::wstring version(text);
  version = version.substr(0, version.find(L' '));  // "channel information is ignored"
  std::vector<unsigned long> numbers;
  std::size_t at = 0;
  while (at <= version.size()) {
    const std::size_t dot = std::min(version.find(L'.', at), version.size());
    const std::wstring part = version.substr(at, dot - at);
    if (part.empty() || part.find_first_not_of(L"0123456789") != std::wstring::npos) return std::nullopt;
    numbers.push_back(std::wcstoul(part.c_str(), nullptr, 10));
    at = dot + 1;
  }
  return numbers;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  // A loader with no runtime beside it, for the missing-runtime test.
  if (GetEnvironmentVariableW(L"ZV_WEBVIEW2_DOUBLE_NO_RUNTIME", nullptr, 0) > 0)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_text(installed_version());
  return S_OK;
}

// "sets result to -1, 0 or 1 if version1 is less than, equal or greater than
// version2 respectively. Returns E_INVALIDARG if it fails to parse any of
// the version strings or any input parameter is null" (WebView2.idl).
__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result) {
  auto first = version_numbers(version1), second = version_numbers(version2);
  if (!first || !second || result == nullptr) return E_INVALIDARG;
  *result = *first < *second ? -1 : *first == *second ? 0 : 1;
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (ui_window == nullptr) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ui_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ZentavoWebView2Double";
    RegisterClassExW(&window_class);
    ui_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
    connect_to_test();
  }
  Json record{{"call", "CreateCoreWebView2EnvironmentWithOptions"},
              {"browser_folder", browser_folder != nullptr ? narrow(browser_folder) : ""},
              {"data_folder", data_folder != nullptr ? narrow(data_folder) : ""}};
  // What the shell registers: its scheme for packed pages.
  if (options != nullptr) {
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target)))
      record["target_version"] = narrow(target);
    CoTaskMemFree(target);
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                                  reinterpret_cast<void**>(&options4)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
      if (SUCCEEDED(options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &schemes))) {
        for (UINT32 i = 0; i < count; ++i) {
          LPWSTR name = nullptr;
          BOOL secure = FALSE, authority = FALSE;
          schemes[i]->lpVtbl->get_SchemeName(schemes[i], &name);
          schemes[i]->lpVtbl->get_TreatAsSecure(schemes[i], &secure);
          schemes[i]->lpVtbl->get_HasAuthorityComponent(schemes[i], &authority);
          record["schemes"].push_back({{"name", narrow(name)}, {"secure", secure != FALSE},
                                       {"authority", authority != FALSE}});
          CoTaskMemFree(name);
          schemes[i]->lpVtbl->Release(schemes[i]);
        }
        CoTaskMemFree(schemes);
      }
      options4->lpVtbl->Release(options4);
    }
  }
  report(record);
  // Creation that fails as the test asks (ZV_WEBVIEW2_DOUBLE_ENVIRONMENT_FAILS,
  // an HRESULT), in the completion handler: for example
  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "if a running instance using the
  // same user data folder exists, and the Environment objects have different
  // EnvironmentOptions" (WebView2.idl).
  const HRESULT planned = static_cast<HRESULT>(std::stoul(setting("ZV_WEBVIEW2_DOUBLE_ENVIRONMENT_FAILS").value_or("0"), nullptr, 0));
  if (FAILED(planned)) {
    handler->lpVtbl->AddRef(handler);
    later([handler, planned] {
      handler->lpVtbl->Invoke(handler, planned, nullptr);
      handler->lpVtbl->Release(handler);
    });
    return S_OK;
  }
  handler->lpVtbl->AddRef(handler);
  later([handler] {
    auto* environment = make<Environment>(&environment_table,
                                          {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
                                           &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4,
                                           &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6});
    environment->number = ++environments_made;
    handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(environment));
    handler->lpVtbl->Release(handler);
    release(environment);
  });
  return S_OK;
}

}  // extern "C"
