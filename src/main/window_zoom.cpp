/*
 * Stores the zoom as two-decimal text and reads it back, falling back to 1.0 when the file is
 * unreadable or refused. Changes pass through ZoomKeeper, where one pooled job loops until the
 * value it wrote is still the latest.
 */
#include "main/window_zoom.hpp"

#include <charconv>
#include <cstdio>

#include "common/text.hpp"
#include "common/worker_pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/shell/window_keys.hpp"

namespace zv::app {

std::filesystem::path zoom_file_path(const std::filesystem::path& app_data) {
  return app_data / "zoom";
}

std::optional<double> parse_zoom(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 8) return std::nullopt;
  double zoom = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), zoom);
  // The whole text must be a number: "1.5x" stops at the x and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!shell::is_zoom_level(zoom)) return std::nullopt;
  return zoom;
}

std::string zoom_text(double zoom) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", zoom);
  return text;
}

double read_zoom(const std::filesystem::path& app_data) {
  auto text = platform::read_text_file(zoom_file_path(app_data));
  if (!text) return 1.0;
  return parse_zoom(*text).value_or(1.0);
}

Status write_zoom(const std::filesystem::path& app_data, double zoom) {
  if (auto written = platform::write_file_atomic(zoom_file_path(app_data), zoom_text(zoom));
      !written)
    return fail(written.error());
  return {};
}

void ZoomKeeper::changed(double zoom) {
  std::lock_guard lock(mutex_);
  latest_ = zoom;
  if (writing_) return;  // the write under way takes the newest value next
  writing_ = true;
  // The job shares ownership, so the keeper outlives its write; it must already be held by a
  // shared_ptr.
  auto self = shared_from_this();
  if (!WorkerPool::shared().submit([self] { self->write_latest(); })) writing_ = false;
}

void ZoomKeeper::write_latest() {
  for (;;) {
    double zoom = 0;
    {
      std::lock_guard lock(mutex_);
      zoom = latest_;
    }
    // A zoom that could not be kept costs only the next start's zoom.
    (void)write_zoom(app_data_, zoom);
    std::lock_guard lock(mutex_);
    // Compared and cleared under one lock, so no change slips between. If 1.25 then 1.5 arrive
    // while 1.1 is written, the next pass writes only 1.5.
    if (latest_ == zoom) {
      writing_ = false;
      return;
    }
  }
}

}  // namespace zv::app
