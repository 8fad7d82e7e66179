#pragma once
// Swapping two folders' names in one step, so that whoever looks at either
// name sees one complete folder or the other, never neither, even when the
// process is killed or the power fails in between.

#include <filesystem>

#include "common/result.hpp"

namespace zv::platform {

enum class Exchange {
  done,         // the two names now name each other's folder, flushed to the disk
  unsupported,  // the file system cannot swap in one step; nothing changed
};

// Swaps the folders at a and b (both must exist) and flushes their parent
// folders, so the swap survives a power cut once this returns.
Result<Exchange> exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zv::platform
