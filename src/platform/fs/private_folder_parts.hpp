#pragma once
// The pieces of claim_private_folder that every platform shares: its folder's
// parents are made as usual, and a folder it will not use is refused in the
// same words everywhere.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace zv::platform::private_folder_parts {

inline Status make_parents(const std::filesystem::path& folder) {
  if (!folder.has_parent_path()) return {};
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return fail_os(error.value(), error.message());
  return {};
}

inline Failure refused(const std::filesystem::path& folder, std::string_view why) {
  return fail("Zentavo cannot use the folder " + folder.string() + ": " + std::string(why) + ".");
}

}  // namespace zv::platform::private_folder_parts
