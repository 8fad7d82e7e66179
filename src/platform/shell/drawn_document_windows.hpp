#pragma once
// The drawing windows' scheme on Windows: registered with the web view
// environment beside the program's own, and answered by each drawing window
// for its own document only. Internal to src/platform/shell.

#include <filesystem>
#include <string>

namespace zv::shell::detail {

// Drawn documents are served under this scheme and host (a reserved name,
// RFC 2606, that no web address can have).
inline constexpr const char* drawing_scheme = "zentavo-drawing";
inline constexpr const char* drawing_host = "document.invalid";

// What a drawing window serves: the file, at exactly this address.
struct DrawnDocument {
  std::string address;
  std::filesystem::path file;
};

}  // namespace zv::shell::detail
