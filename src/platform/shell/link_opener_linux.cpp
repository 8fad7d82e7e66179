#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/fs/folders.hpp"
#include "platform/shell/gobject_ptr_linux.hpp"
#include "platform/shell/link_opener.hpp"

namespace zv::shell {

using detail::GCharPtr;
using detail::GErrorOwner;
using detail::GLibPtr;
using detail::GObjectPtr;

Status open_with_default_program(std::string_view address) {
  GErrorOwner error;
  if (!g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, error.out()))
    return fail(error.message());
  return {};
}

Status open_path(const std::filesystem::path& file) {
  GErrorOwner error;
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, error.out()));
  if (!uri) return fail(error.message());
  return open_with_default_program(uri.get());
}

namespace {

// Whether a session bus can be reached without starting one: GIO would
// otherwise try to launch a bus of its own for the X display
// ("autolaunch"), which outlives the program.
bool session_bus_known() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  auto runtime = platform::user_runtime_dir();
  if (!runtime) return false;
  std::string bus = (*runtime / "bus").string();
  struct stat info {};
  return ::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void open_folder_of(const std::filesystem::path& file) {
  (void)open_path(file.parent_path().empty() ? std::filesystem::path("/") : file.parent_path());
}

struct ShowRequest {
  std::filesystem::path file;
  std::string uri;
};

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GErrorOwner error;
  GLibPtr<GVariant, g_variant_unref> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
  if (!reply) open_folder_of(request->file);
}

void on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, nullptr));
  if (!bus) {
    open_folder_of(request->file);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", request->uri.c_str());
  // Without a file manager on the bus the call fails at once (the bus names
  // no owner); the folder is then opened instead.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, request.release());
}

}  // namespace

void show_in_folder(const std::filesystem::path& file) {
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  if (!uri || !session_bus_known()) {
    open_folder_of(file);
    return;
  }
  auto request = std::make_unique<ShowRequest>(ShowRequest{file, uri.get()});
  // The request travels through the two callbacks, which own it in turn.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, request.release());
}

}  // namespace zv::shell
