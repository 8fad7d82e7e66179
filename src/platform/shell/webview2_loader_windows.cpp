// The WebView2 loader: WebView2Loader.dll ships beside zentavo.exe (MinGW
// cannot link the SDK's static loader, which is built for MSVC) and finds the
// WebView2 Runtime installed on the computer.

#include <windows.h>

#include <mutex>

#include "platform/os_error_windows.hpp"
#include "platform/shell/webview2_windows.hpp"
#include "platform/wide_text_windows.hpp"

namespace zv::shell::detail {

namespace {

// The loader is looked for in the program's own folder only, never along the
// search path, where another program's copy could be found first.
Result<HMODULE> load_loader_module() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(platform::last_windows_error_text());
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  path += L"WebView2Loader.dll";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return fail(platform::last_windows_error_text());
  return module;
}

}  // namespace

std::string hresult_text(HRESULT result) {
  // Most failures of the web view are Win32 errors wrapped in an HRESULT.
  const unsigned long code =
      HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<unsigned long>(result);
  std::string text = platform::windows_error_text(code);
  if (text.empty()) {
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(result));
    text = std::string("error ") + hex;
  }
  return text;
}

std::string take_co_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = platform::from_wide(text);
  CoTaskMemFree(text);
  return utf8;
}

Result<WebView2Loader> load_webview2() {
  static const std::string missing =
      "Zentavo needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
      "computer.";
  static std::once_flag once;
  static Result<WebView2Loader> loaded = fail(missing);
  std::call_once(once, [] {
    auto module = load_loader_module();
    if (!module) return;  // the module is kept for the life of the process
    WebView2Loader loader;
    loader.create_environment = reinterpret_cast<decltype(loader.create_environment)>(
        reinterpret_cast<void*>(GetProcAddress(*module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.browser_version = reinterpret_cast<decltype(loader.browser_version)>(
        reinterpret_cast<void*>(GetProcAddress(*module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (loader.create_environment == nullptr || loader.browser_version == nullptr) return;
    // No installed runtime: the call fails, or succeeds with no version.
    LPWSTR version = nullptr;
    const HRESULT found = loader.browser_version(nullptr, &version);
    const std::string text = take_co_text(version);
    if (FAILED(found) || text.empty()) return;
    loaded = loader;
  });
  return loaded;
}

}  // namespace zv::shell::detail
