/*
 * Wraps zlib's deflate and inflate as streaming objects that append their output to the caller's
 * string. Both directions pass their output through a 64 KiB stack buffer and loop until zlib has
 * no more to hand over for the input given. A writer takes any number of write() calls and then
 * one finish(); a reader takes read() calls, after which ended() tells a whole stream from one cut
 * short.
 */
#include "backup/gzip_stream.hpp"

#include <zlib.h>

namespace zv::backup {

namespace {
constexpr int gzip_window = 15 + 16;  // the largest window, with gzip's header and trailer
constexpr std::size_t chunk = 64 * 1024;
}  // namespace

// Lives on the heap so that moving a GzipWriter leaves the z_stream at its address: zlib's
// internal state points back to it.
struct GzipWriter::State {
  z_stream stream{};
};
// Runs only on a state whose init succeeded, because create() deletes a failed one itself before
// any unique_ptr owns it.
void GzipWriter::Free::operator()(State* state) const {
  deflateEnd(&state->stream);
  delete state;
}

Result<GzipWriter> GzipWriter::create(int level) {
  auto* state = new State;
  if (deflateInit2(&state->stream, level, Z_DEFLATED, gzip_window, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete state;
    return fail("Zentavo could not start compressing the backup.");
  }
  return GzipWriter(std::unique_ptr<State, Free>(state));
}

namespace {
Status deflate_all(z_stream& stream, std::string_view bytes, std::string& out, int flush) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char buffer[chunk];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int result = deflate(&stream, flush);
    // Z_BUF_ERROR passes: when the last output exactly filled the buffer, the next call may find
    // nothing left to do.
    if (result == Z_STREAM_ERROR) return fail("Zentavo could not compress the backup.");
    out.append(buffer, sizeof buffer - stream.avail_out);
    // While writing, room left in the buffer means all input was taken. While finishing, only
    // Z_STREAM_END proves that the trailer is out.
    if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_out != 0) return {};
  }
}
}  // namespace

Status GzipWriter::write(std::string_view bytes, std::string& out) {
  // zlib counts in 32 bits: larger pieces go in parts.
  while (!bytes.empty()) {
    const auto part = bytes.substr(0, std::size_t{1} << 30);
    if (auto done = deflate_all(state_->stream, part, out, Z_NO_FLUSH); !done) return done;
    bytes.remove_prefix(part.size());
  }
  return {};
}

Status GzipWriter::finish(std::string& out) {
  return deflate_all(state_->stream, {}, out, Z_FINISH);
}

struct GzipReader::State {
  z_stream stream{};
  bool ended = false;
};
void GzipReader::Free::operator()(State* state) const {
  inflateEnd(&state->stream);
  delete state;
}

Result<GzipReader> GzipReader::create() {
  auto* state = new State;
  if (inflateInit2(&state->stream, gzip_window) != Z_OK) {
    delete state;
    return fail("Zentavo could not start reading the backup.");
  }
  return GzipReader(std::unique_ptr<State, Free>(state));
}

Status GzipReader::read(std::string_view bytes, std::string& out) {
  auto& stream = state_->stream;
  while (!bytes.empty()) {
    // Reading stops at the first stream's end, so a second gzip member appended to the file is
    // refused too.
    if (state_->ended) return fail("The backup has bytes after its end.");
    const auto part = bytes.substr(0, std::size_t{1} << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    stream.avail_in = static_cast<uInt>(part.size());
    char buffer[chunk];
    // Until the input is used and the output did not fill the buffer (more
    // may be waiting inside zlib then).
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      const int result = inflate(&stream, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        return fail("The backup is damaged: its compressed data does not read.");
      out.append(buffer, sizeof buffer - stream.avail_out);
      if (result == Z_STREAM_END) {
        state_->ended = true;
        break;
      }
      if (result == Z_BUF_ERROR) break;  // nothing more to do with this input
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    // Catches a stream that ended inside this part; input arriving in a later part or call meets
    // the ended check above.
    if (stream.avail_in > 0) return fail("The backup has bytes after its end.");
    bytes.remove_prefix(part.size());
  }
  return {};
}

bool GzipReader::ended() const { return state_->ended; }

}  // namespace zv::backup
