/*
 * Feeds a file piece by piece into a running digest and accepts it only when the finished hex text
 * equals the expected one; a failure to open, read or hash the file refuses it as well.
 */
#include "local/engine_integrity.hpp"

#include <memory>
#include <span>

#include "common/sha256.hpp"
#include "platform/fs/file.hpp"

namespace zv::local {

namespace {
constexpr std::size_t chunk_size = 1'048'576;
}

Status verify_engine_file(const std::filesystem::path& path, std::string_view expected_digest) {
  auto file = platform::ReadFile::open(path);
  if (!file) return fail("the engine is missing (" + file.error() + ") — please reinstall Zentavo");
  auto digest = Sha256::create();
  if (!digest) return fail(digest.error());
  // One buffer, allocated once, keeps memory flat whatever the file's size.
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  for (;;) {
    auto n = file->read(std::span(buffer.get(), chunk_size));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    // Only the bytes just read are hashed: after a last read of 10 bytes, the rest of the buffer
    // still holds data from the read before.
    if (auto added = digest->update(std::span(buffer.get(), *n)); !added) return added;
  }
  auto found = digest->finish_hex();
  if (!found) return fail(found.error());
  if (*found != expected_digest)
    return fail(
        "Zentavo's own files have been changed or damaged. Please reinstall Zentavo — your books "
        "are not affected.");
  return {};
}

}  // namespace zv::local
