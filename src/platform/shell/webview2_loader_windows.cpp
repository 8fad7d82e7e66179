// The WebView2 loader: WebView2Loader.dll ships beside zentavo.exe (MinGW
// cannot link the SDK's static loader, which is built for MSVC) and finds the
// WebView2 Runtime installed on the computer.

#include <windows.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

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

namespace {

// Whether the installed runtime's version is older than the one the SDK's
// interfaces need; the loader's own comparison when it has one ("Compares
// two instances of browser versions correctly", WebView2.h), else number by
// number. A channel suffix (" beta") is not part of the version.
bool older_than_needed(const WebView2Loader& loader, const std::wstring& installed, const std::wstring& needed) {
  if (loader.compare_versions != nullptr) {
    int order = 0;
    if (SUCCEEDED(loader.compare_versions(installed.c_str(), needed.c_str(), &order))) return order < 0;
  }
  auto numbers = [](const std::wstring& version) {
    std::vector<unsigned long> parts;
    const wchar_t* at = version.c_str();
    while (*at >= L'0' && *at <= L'9') {
      wchar_t* end = nullptr;
      parts.push_back(std::wcstoul(at, &end, 10));
      at = end;
      if (*at != L'.') break;
      ++at;
    }
    return parts;
  };
  return numbers(installed) < numbers(needed);
}

}  // namespace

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
    loader.compare_versions = reinterpret_cast<decltype(loader.compare_versions)>(
        reinterpret_cast<void*>(GetProcAddress(*module, "CompareBrowserVersions")));
    // No installed runtime: the call fails, or succeeds with no version.
    LPWSTR version = nullptr;
    const HRESULT found = loader.browser_version(nullptr, &version);
    const std::wstring installed = version != nullptr ? std::wstring(version) : std::wstring();
    if (version != nullptr) CoTaskMemFree(version);
    if (FAILED(found) || installed.empty()) return;
    // One older than the SDK's interfaces would start and then fail at the
    // first call it lacks, with no word to the shop owner.
    const std::wstring needed = ZV_WEBVIEW2_TARGET_VERSION;
    if (older_than_needed(loader, installed, needed)) {
      loaded = fail("Zentavo needs a newer Microsoft Edge WebView2 Runtime than the one on this computer "
                    "(version " + platform::from_wide(installed.substr(0, installed.find(L' '))) +
                    "; Zentavo needs " + platform::from_wide(needed) + " or later).");
      return;
    }
    loaded = loader;
  });
  return loaded;
}

}  // namespace zv::shell::detail
