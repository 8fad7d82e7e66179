#pragma once
// The document folder: drawn documents and the PDFs the page downloads.

#include <filesystem>

#include "common/result.hpp"

namespace zv::docrender {

// The folder "Zentavo" of this user in the system's temporary folder, created
// with its parents when missing and used only when it is this user's alone
// (on Linux the temporary folder is shared, so the folder is "Zentavo-{uid}").
// When that one cannot be used (another account made it first), a private
// folder of the user's own runtime or cache folder, said once on the error
// output.
Result<std::filesystem::path> document_folder();

}  // namespace zv::docrender
