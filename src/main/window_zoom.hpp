#pragma once
// The main window's zoom, kept across starts: the "zoom" file in the
// application data folder holds one of the zoom levels as a decimal number.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::app {

std::filesystem::path zoom_file_path(const std::filesystem::path& app_data);
// The text of a zoom file: only one of the window's zoom levels counts.
std::optional<double> parse_zoom(std::string_view text);
std::string zoom_text(double zoom);
// 1 when there is no file, or it holds anything but a level.
double read_zoom(const std::filesystem::path& app_data);
Status write_zoom(const std::filesystem::path& app_data, double zoom);

// Writes each new zoom off the main thread, one write at a time, the last
// one chosen winning.
class ZoomKeeper : public std::enable_shared_from_this<ZoomKeeper> {
 public:
  explicit ZoomKeeper(std::filesystem::path app_data) : app_data_(std::move(app_data)) {}
  void changed(double zoom);

 private:
  void write_latest();
  const std::filesystem::path app_data_;
  std::mutex mutex_;
  double latest_ = 1.0;  // under mutex_
  bool writing_ = false;  // under mutex_
};

}  // namespace zv::app
