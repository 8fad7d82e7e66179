// The options the web view environment is made with: the program's own
// scheme for packed pages, registered secure and with a host, so that its
// pages are a secure origin of their own ("zentavo://app.invalid"); and the
// drawing windows' scheme, with a host but not secure, so that a drawn
// document is an origin of its own, neither local nor the program's. The SDK's
// own implementation of these objects is built on MSVC's WRL, which MinGW
// does not have; these are plain COM objects.

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/environment_options_windows.hpp"

namespace zv::shell::detail {

namespace {

LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

class SchemeRegistration final
    : public ComObject<SchemeRegistration, ComInterface<ICoreWebView2CustomSchemeRegistration,
                                                        IID_ICoreWebView2CustomSchemeRegistration>> {
 public:
  SchemeRegistration(std::wstring name, BOOL secure) : name_(std::move(name)), secure_(secure) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = co_copy(name_);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // No other origin may fetch the packed pages or a drawn document.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring name_;
  BOOL secure_;
  BOOL authority_ = TRUE;
};

// One object, two interfaces: the options themselves and the fourth version,
// which holds the scheme registrations.
class Options final
    : public ComObject<Options, ComInterface<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions>,
                       ComInterface<ICoreWebView2EnvironmentOptions4, IID_ICoreWebView2EnvironmentOptions4>> {
 public:
  Options(std::wstring packed_scheme, std::wstring drawing_scheme) {
    schemes_.push_back(new SchemeRegistration(std::move(packed_scheme), TRUE));
    schemes_.push_back(new SchemeRegistration(std::move(drawing_scheme), FALSE));
  }
  ~Options() {
    for (auto* scheme : schemes_) scheme->Release();
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return text(value, L"");
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return text(value, L""); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  // The runtime must offer at least what this SDK's headers declare.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return text(value, ZV_WEBVIEW2_TARGET_VERSION);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(void*) * schemes_.size()));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i];
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT text(LPWSTR* value, const std::wstring& text) {
    if (value == nullptr) return E_POINTER;
    *value = co_copy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  std::vector<ICoreWebView2CustomSchemeRegistration*> schemes_;
};

}  // namespace

Com<ICoreWebView2EnvironmentOptions> environment_options(const std::wstring& packed_scheme,
                                                         const std::wstring& drawing_scheme) {
  Com<ICoreWebView2EnvironmentOptions> options;
  *options.put() = new Options(packed_scheme, drawing_scheme);
  return options;
}

}  // namespace zv::shell::detail
