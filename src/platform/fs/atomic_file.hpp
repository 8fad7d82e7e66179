#pragma once
// Replacing a file so that a crash or power cut at any moment leaves either
// the old content or the new one, never a mixture.

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

// Writes bytes to temporary (removed first if it is there, then created as
// a new file, readable by the user only), flushes it to the disk, renames it
// over target and flushes the folder so the rename itself is kept. Both
// paths must lie in the same folder. Failure: the operating system's error
// text; a temporary file left behind is removed by the next call.
Status replace_file_atomically(const std::filesystem::path& target,
                               const std::filesystem::path& temporary, std::string_view bytes);

}  // namespace zv::platform
