// Downloads the page starts: where they go, and what the window's hooks
// hear of them. A download may outlive its window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <system_error>

#include "platform/shell/core_linux.hpp"
#include "platform/shell/web_address_linux.hpp"

namespace zv::shell::detail {

namespace {

// What a download needs from its window, copied so that the download can
// outlive the window.
struct DownloadTracker {
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadDone&)> on_done;
  std::string url;
  bool failed = false;
};

std::filesystem::path download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special != nullptr && special[0] == '/') return special;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// The suggested name reduced to a plain file name; a name the server made up
// can never reach another folder.
std::string safe_file_name(const char* suggested) {
  std::string name = suggested != nullptr ? suggested : "";
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

// "name.ext", else "name (1).ext", "name (2).ext", ... whichever is free.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  auto candidate = folder / name;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  auto stem = std::filesystem::path(name).stem().string();
  auto extension = std::filesystem::path(name).extension().string();
  for (int n = 1; n < 10000; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
      return candidate;
  }
  return folder / name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  auto folder = download_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  DownloadRequest request{tracker->url, unique_path(folder, safe_file_name(suggested))};
  if (tracker->on_download && !tracker->on_download(request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GCharPtr uri(g_filename_to_uri(request.destination.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The proposal is a free name and the hook's choice is deliberate (it may
  // have removed an older file of that name), so an existing file is replaced.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTracker*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  DownloadDone done{tracker->url, std::nullopt, !tracker->failed};
  if (const char* destination = webkit_download_get_destination(download)) {
    // WebKitGTK 4.1 names the destination as a file URI.
    if (GCharPtr path{g_filename_from_uri(destination, nullptr, nullptr)}) {
      done.path = std::filesystem::path(path.get());
    } else if (destination[0] == '/') {
      done.path = std::filesystem::path(destination);
    }
  }
  if (tracker->on_done) tracker->on_done(done);
}

}  // namespace

void WindowImpl::download_started(WebKitDownload* download) {
  auto* tracker = new DownloadTracker{options_.on_download, options_.on_download_done,
                                      request_url(webkit_download_get_request(download)), false};
  g_object_set_data_full(G_OBJECT(download), "zv-download", tracker,
                         [](gpointer data) { delete static_cast<DownloadTracker*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), tracker);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), tracker);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), tracker);
}

}  // namespace zv::shell::detail
