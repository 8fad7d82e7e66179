#pragma once
// IUnknown for the shell's own COM objects (the SDK's handlers and the
// environment's options): the SDK's helpers for this are built on MSVC's
// WRL, which MinGW does not have. Internal to src/platform/shell.

#include <windows.h>
#include <objbase.h>

#include <atomic>

namespace zv::shell::detail {

// One interface an object answers for, with its IID.
template <class Interface, const IID& interface_iid>
struct ComInterface {
  using type = Interface;
  static const IID& iid() { return interface_iid; }
};

// QueryInterface, AddRef and Release for Derived, which implements the
// interfaces listed (the first one also stands for IUnknown). Made with one
// reference, which its maker owns; the last Release deletes it.
template <class Derived, class First, class... Rest>
class ComObject : public First::type, public Rest::type... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID wanted, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(wanted, IID_IUnknown) || IsEqualIID(wanted, First::iid())) {
      *out = static_cast<typename First::type*>(this);
    } else {
      (void)((IsEqualIID(wanted, Rest::iid()) && (*out = static_cast<typename Rest::type*>(this))) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace zv::shell::detail
