#pragma once
// Owner of one GObject reference; unrefs it on destruction.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace zv::shell::detail {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own.
  static GObjectPtr share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset(T* object = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// Owner of a pointer that GLib frees with a function of its own (g_free,
// g_main_loop_unref, webkit_user_script_unref, ...).
template <class T, auto Free>
struct GLibFree {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, auto Free>
using GLibPtr = std::unique_ptr<T, GLibFree<T, Free>>;
using GCharPtr = GLibPtr<gchar, g_free>;

// Owner of a GError.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error != nullptr) g_error_free(error);
  }
  GError** out() { return &error; }
  const char* message() const { return error != nullptr ? error->message : "unknown error"; }
};

}  // namespace zv::shell::detail
