/*
 * Looks up packed files and picks their content type, both by plain linear scans over small tables
 * without shared state.
 */
#include "platform/shell/packed_pages.hpp"

#include <array>
#include <utility>

namespace zv::shell {

const PackedFile* find_packed(std::span<const PackedFile> files, std::string_view path) {
  // The result points into the caller's array and lives only as long as it; among duplicate paths
  // the first wins.
  for (const auto& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

std::string_view packed_content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Case counts: "/a.PNG" falls through to the default.
  for (const auto& [extension, type] : types)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

}  // namespace zv::shell
