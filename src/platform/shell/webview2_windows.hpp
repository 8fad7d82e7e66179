#pragma once
// What the Windows shell needs of COM and of the WebView2 SDK: an owner for
// interface pointers, handlers (the SDK's callback interfaces) made from
// lambdas, and the WebView2 loader, loaded from beside the program. Internal
// to src/platform/shell.

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <functional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/shell/com_object_windows.hpp"

namespace zv::shell::detail {

// Holds one reference to a COM object and gives it up when destroyed.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  // Takes a reference of its own to p.
  static Com share(T* p) {
    if (p != nullptr) p->AddRef();
    Com c;
    c.p_ = p;
    return c;
  }
  Com(const Com& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the out-parameters of COM calls; what was held is let go first.
  T** put() {
    reset();
    return &p_;
  }
  // Another interface of the same object, or empty when it has none (an
  // older runtime, say).
  template <class U>
  Com<U> query(const IID& iid) const {
    Com<U> other;
    if (p_ != nullptr) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A COM object implementing one of the SDK's handler interfaces (one Invoke
// method) with a function. Made with `handler<Interface, IID_Interface>(f)`.
template <class Interface, const IID& iid, class... Args>
class Handler final : public ComObject<Handler<Interface, iid, Args...>, ComInterface<Interface, iid>> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> f) : f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_ ? f_(args...) : S_OK; }

 private:
  std::function<HRESULT(Args...)> f_;
};

namespace handler_detail {
template <class Interface, const IID& iid, class Method>
struct From;
template <class Interface, const IID& iid, class... Args>
struct From<Interface, iid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using type = Handler<Interface, iid, Args...>;
};
}  // namespace handler_detail

// The handler's Invoke takes exactly the interface's arguments.
template <class Interface, const IID& iid, class F>
Com<Interface> handler(F f) {
  using H = typename handler_detail::From<Interface, iid, decltype(&Interface::Invoke)>::type;
  Com<Interface> made;
  *made.put() = new H(std::move(f));
  return made;
}

// The loader's entry points, from the WebView2Loader.dll beside the program.
struct WebView2Loader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
  decltype(&CompareBrowserVersions) compare_versions = nullptr;  // may be missing
};

// Loads the loader once and asks it for an installed WebView2 Runtime at
// least as new as the SDK's interfaces need. The failure is the sentence the
// shop owner reads when either is missing or the runtime is too old.
Result<WebView2Loader> load_webview2();

// The text of a failed COM call, "…: the system's words".
std::string hresult_text(HRESULT result);

// Text that COM allocated (CoTaskMemAlloc), as UTF-8; freed here.
std::string take_co_text(LPWSTR text);

}  // namespace zv::shell::detail
