// The web view's context shared by every window: its data folders, the
// sandbox, the packed pages' scheme, the IPC scheme and downloads.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fs/folders.hpp"
#include "platform/fs/private_folder.hpp"
#include "platform/shell/core_linux.hpp"
#include "platform/shell/hidden_window_linux.hpp"

namespace zv::shell::detail {

namespace {

void serve_packed(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<Core*>(data);
  const std::string expected_prefix =
      core->config.packed_scheme + "://" + core->config.packed_host + "/";
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string file_path = path != nullptr && path[0] != '\0' ? path : "/";
  if (file_path == "/") file_path = "/index.html";
  const PackedFile* file = uri.starts_with(expected_prefix)
                               ? find_packed(core->config.packed_pages, file_path)
                               : nullptr;
  if (file == nullptr) {
    GErrorOwner error{
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a packed page", uri.data())};
    webkit_uri_scheme_request_finish_error(request, error.error);
    return;
  }
  // The bytes live in the program's image for its whole life: no copy.
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(
      response.get(), std::string(packed_content_type(file_path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* core = static_cast<Core*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (auto& [label, window] : core->windows) {
    if (window->web_view() == view) {
      window->download_started(download);
      return;
    }
  }
}

}  // namespace

Status create_web_context(Core& core) {
  // The web view's own data (cookies, storage, caches, service workers) in
  // the program's folders, for the user alone, not shared with other
  // WebKitGTK programs.
  const auto& data_dir = core.config.web_data_dir;
  const auto& cache_dir = core.config.web_cache_dir;
  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  if (data_dir.empty()) {
    data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new_ephemeral());
  } else {
    for (const auto& folder : {data_dir, cache_dir})
      if (auto created = platform::claim_private_folder(folder, platform::OpenFolder::Tighten); !created)
        return fail("the web view's folder could not be made: " + created.error());
    data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
        nullptr));
  }
  core.context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!core.context) return fail("the web view could not be prepared");
  WebKitWebContext* context = core.context.get();

  // The pages are from the internet: keep WebKit's web processes in their
  // sandbox. (WebKit itself turns it off, with a warning, where bubblewrap
  // cannot run, such as inside some containers.)
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (!data_dir.empty())
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager.get()),
        (data_dir / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  const char* scheme = core.config.packed_scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, serve_packed, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  if (core.ipc_handler) {
    // The window of a request is found by its web view, on the main thread.
    register_ipc_scheme(
        context,
        [&core](WebKitWebView* view) -> std::string {
          for (const auto& [label, window] : core.windows)
            if (window && window->web_view() == view) return label;
          return {};
        },
        core.ipc_handler);
  }

  // Drawn documents, each served to its own hidden window only.
  register_drawing_scheme(context);

  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &core);
  return {};
}

}  // namespace zv::shell::detail
