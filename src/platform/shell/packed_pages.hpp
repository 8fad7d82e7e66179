#pragma once
// Pages packed into the program: bytes compiled into the binary and served by
// the window shell under its own scheme (see Application::packed_url).

#include <span>
#include <string_view>

namespace zv::shell {

struct PackedFile {
  std::string_view path;   // "/starting.html"
  std::string_view bytes;  // the file's exact bytes
};

// The file with exactly this path, or nullptr.
const PackedFile* find_packed(std::span<const PackedFile> files, std::string_view path);

// The content type a packed file is served with, from its extension;
// "application/octet-stream" when the extension is not known.
std::string_view packed_content_type(std::string_view path);

}  // namespace zv::shell
