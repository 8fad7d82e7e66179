#include "backup/backup_file.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "backup/dump_scan.hpp"
#include "backup/file_flush.hpp"
#include "backup/gzip_stream.hpp"
#include "backup/parallel_gzip.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/os_error.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::backup {

namespace {

using namespace std::chrono_literals;

// The dump tool writes as it reads; a pause this long means it hangs.
constexpr auto dump_silence_limit = std::chrono::minutes(10);
constexpr auto dump_end_limit = 30s;
constexpr std::size_t read_chunk = 1024 * 1024;
// The dump's text goes to the compressors in blocks this large.
constexpr std::size_t dump_block = 1024 * 1024;
// As large as the system lets an ordinary user have (fs.pipe-max-size).
constexpr int pipe_size = 1024 * 1024;

std::string stopped_message() { return "The backup was stopped: Zentavo is closing."; }

Error write_failure(const std::filesystem::path& folder, const Error& error) {
  if (platform::is_disk_full(error))
    return Error(error.code(), "The backup folder " + folder.string() +
                                   " is full; no backup was made.");
  return error.prefixed("Zentavo could not write the backup in " + folder.string() + ": ");
}

// A file that is removed when this goes out of scope, unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) (void)platform::remove_file(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

struct Digest {
  std::string sha256;
  std::uint64_t size = 0;
};

// Reads the whole file once: its size and digest, and each piece to `each`
// with the bytes read so far.
using PieceSink = std::function<Status(std::span<const unsigned char>, std::uint64_t)>;
Result<Digest> read_digest(const std::filesystem::path& file, const std::stop_token& stop,
                           const PieceSink& each) {
  auto in = platform::ReadFile::open(file);
  if (!in) return fail(in.error().prefixed("Zentavo could not read the backup: "));
  auto sha = Sha256::create();
  if (!sha) return fail(sha.error());
  std::vector<unsigned char> buffer(read_chunk);
  Digest digest;
  for (;;) {
    if (stop.stop_requested()) return fail(stopped_message());
    auto n = in->read(buffer);
    if (!n) return fail(n.error().prefixed("Zentavo could not read the backup: "));
    if (*n == 0) break;
    const std::span<const unsigned char> piece(buffer.data(), *n);
    if (auto added = sha->update(piece); !added) return fail(added.error());
    digest.size += *n;
    if (auto taken = each(piece, digest.size); !taken) return fail(taken.error());
  }
  auto hex = sha->finish_hex();
  if (!hex) return fail(hex.error());
  digest.sha256 = *hex;
  return digest;
}

// Reads the whole file once: its digest and size, and its decompressed
// text to the sink.
Result<Digest> read_compressed(const std::filesystem::path& file, const std::stop_token& stop,
                               const std::function<Status(std::string_view)>& sink,
                               const Progress& progress) {
  auto reader = GzipReader::create();
  if (!reader) return fail(reader.error());
  std::string text;
  auto digest = read_digest(file, stop, [&](std::span<const unsigned char> piece,
                                            std::uint64_t so_far) -> Status {
    text.clear();
    if (auto read = reader->read({reinterpret_cast<const char*>(piece.data()), piece.size()}, text);
        !read)
      return read;
    if (!text.empty())
      if (auto taken = sink(text); !taken) return taken;
    if (progress) progress("checking", so_far);
    return {};
  });
  if (!digest) return digest;
  if (!reader->ended()) return fail("The backup is damaged: it ends early.");
  return digest;
}

Status matches(const Digest& digest, const Manifest& manifest) {
  if (digest.size != manifest.size || digest.sha256 != manifest.sha256)
    return fail("The backup is damaged: its contents are not what was saved.");
  return {};
}

// The file's size and digest, read whole.
Status read_back(const std::filesystem::path& file, const Manifest& manifest,
                 const std::stop_token& stop, const Progress& progress) {
  auto digest = read_digest(file, stop, [&](std::span<const unsigned char>, std::uint64_t so_far) {
    if (progress) progress("checking", so_far);
    return Status{};
  });
  if (!digest) return fail(digest.error());
  return matches(*digest, manifest);
}

}  // namespace

Status read_backup_text(const std::filesystem::path& file, const Manifest& manifest,
                        const std::stop_token& stop,
                        const std::function<Status(std::string_view)>& sink) {
  // The digest is only known at the end: the caller's work on the text is
  // undone when it does not match (a restore throws its folder away).
  auto digest = read_compressed(file, stop, sink, {});
  if (!digest) return fail(digest.error());
  return matches(*digest, manifest);
}

Status check_backup_file(const std::filesystem::path& file, const Manifest& manifest,
                         const std::stop_token& stop, const Progress& progress) {
  DumpScanner scanner;
  auto digest = read_compressed(
      file, stop,
      [&](std::string_view text) -> Status {
        scanner.feed(text);
        return {};
      },
      progress);
  if (!digest) return fail(digest.error());
  if (auto same = matches(*digest, manifest); !same) return same;
  if (!scanner.complete()) return fail("The backup is damaged: the dump in it is not complete.");
  if (scanner.tables() != manifest.tables)
    return fail("The backup is damaged: its tables are not those that were saved.");
  return {};
}

Result<Manifest> make_backup(const DumpSource& source, const std::filesystem::path& folder,
                             std::string_view program_version, std::int64_t now,
                             const std::stop_token& stop, const Progress& progress) {
  const std::string name = backup_file_name(now);
  const auto final_path = folder / name;
  std::error_code error;
  if (std::filesystem::exists(final_path, error))
    return fail("A backup of this very second exists already.");
  TemporaryFile temporary(folder / (std::string(partial_prefix) + stamp(now) + ".partial"));
  auto out = platform::open_for_output(temporary.path(), false, 0600);
  if (!out) return fail(write_failure(folder, out.error()));

  auto errors = platform::memory_file("zentavo-dump-errors", "");
  if (!errors) return fail(errors.error());
  // One consistent snapshot without locking the engine's tables; rows are
  // read one at a time, so memory stays small whatever the books' size.
  auto dump = platform::ChildProcess::spawn({
      .program = local::mariadb_program(source.mariadb_dir, "mariadb-dump"),
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(source.port),
                    "--user=root", "--single-transaction", "--quick", "--routines", "--events",
                    "--triggers", "--hex-blob", "--default-character-set=utf8mb4",
                    source.database},
      .environment = {{"MYSQL_PWD", source.root_password}},
      .stdout_to = platform::Output::pipe(),
      .stderr_to = platform::Output::file(*errors),
      .end_with_parent = true,
      // The engine's writes go first: the dump takes what they leave.
      .background = true,
  });
  if (!dump) return fail("Zentavo could not start the backup: " + dump.error());
  platform::UniqueFd pipe = dump->take_stdout();
  const auto give_up = [&](Error why) {
    (void)dump->terminate();
    (void)dump->wait_for(5s);
    return fail(std::move(why));
  };

  // The dump's text is scanned (tables, rows, its end), compressed, hashed
  // and written as it comes; the digest is what the read-back checks.
  DumpScanner scanner;
  Manifest manifest{.made_at = now, .program_version = std::string(program_version)};
  auto sha = Sha256::create();
  if (!sha) return give_up(sha.error());
  // The fastest level: the dump is text that packs well even so, and a
  // backup should cost little more than the dump itself. Declared after
  // what its sink touches, so that its tasks end first.
  auto gzip = ParallelGzip::start(
      1, ParallelGzip::suitable_workers(),
      [&](std::string_view text, std::string_view compressed) -> Status {
        scanner.feed(text);
        const std::span<const unsigned char> bytes(
            reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size());
        if (auto added = sha->update(bytes); !added) return added;
        if (auto written = platform::write_all(*out, compressed); !written)
          return fail(write_failure(folder, written.error()));
        manifest.size += compressed.size();
        return {};
      });
  if (!gzip) return give_up(gzip.error());
  widen_pipe(pipe, pipe_size);
  std::string block(dump_block, '\0');
  std::size_t filled = 0;
  std::uint64_t text_bytes = 0;
  platform::StopWake wake(stop);
  for (;;) {
    auto ready = platform::wait_readable({pipe.get()}, wake, dump_silence_limit);
    if (!ready) return give_up(ready.error());
    if (ready->end == platform::WaitEnd::Stopped) return give_up(stopped_message());
    if (ready->end == platform::WaitEnd::TimedOut)
      return give_up("The database did not answer the backup in time.");
    auto n = platform::read_some(pipe, std::span<char>(block.data() + filled, block.size() - filled));
    if (!n) return give_up(n.error());
    if (*n == 0) break;
    filled += *n;
    text_bytes += *n;
    if (filled == block.size()) {
      if (auto given = gzip->write(std::move(block), stop); !given) return give_up(given.error());
      block.assign(dump_block, '\0');
      filled = 0;
    }
    if (progress) progress("dumping", text_bytes);
  }
  block.resize(filled);
  if (auto given = gzip->write(std::move(block), stop); !given) return give_up(given.error());
  auto status = dump->wait_for(dump_end_limit, stop);
  if (!status || !status->has_value()) return give_up(stopped_message());
  if (auto finished = gzip->finish(stop); !finished) return fail(finished.error());
  if (!(*status)->success()) {
    auto said = platform::read_all_from_start(*errors);
    return fail("The database could not be backed up: " +
                std::string(trim(utf8_lossy(said ? *said : std::string()))));
  }
  if (!scanner.complete()) return fail("The database could not be backed up: the dump ended early.");
  auto hex = sha->finish_hex();
  if (!hex) return fail(hex.error());
  manifest.sha256 = *hex;
  manifest.server_version = scanner.server_version();
  manifest.tables = scanner.tables();
  if (auto flushed = flush_to_disk(*out); !flushed) return fail(write_failure(folder, flushed.error()));
  forget_cached(*out);
  out->reset();

  // It counts only once it reads back whole, from the disk, as it was
  // written: each block was read back as it was compressed, so the same
  // bytes on the disk are the same dump.
  if (auto checked = read_back(temporary.path(), manifest, stop, progress); !checked)
    return fail(checked.error());
  if (auto renamed = platform::rename_file(temporary.path(), final_path); !renamed)
    return fail(write_failure(folder, platform::os_error(renamed.error().code())));
  temporary.keep();
  if (auto synced = platform::sync_folder(folder); !synced) {
    (void)platform::remove_file(final_path);
    return fail(write_failure(folder, synced.error()));
  }
  if (auto saved = save_manifest(folder, name, manifest); !saved) {
    (void)platform::remove_file(final_path);
    return fail(saved.error());
  }
  return manifest;
}

Status save_manifest(const std::filesystem::path& folder, const std::string& name,
                     const Manifest& manifest) {
  auto written =
      platform::write_file_atomic(folder / manifest_file_name(name), manifest_text(manifest), 0600);
  if (!written) return fail(write_failure(folder, written.error()));
  return {};
}

Result<std::vector<Listed>> list_backups(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<Listed> listed;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return fail(platform::os_error(error.value(), "Zentavo cannot read the backup folder " +
                                                      folder.string() + ": "));
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!backup_name_time(name)) continue;
    auto text = platform::read_text_file(folder / manifest_file_name(name));
    if (!text) continue;
    auto manifest = parse_manifest(*text);
    if (!manifest) continue;
    listed.push_back({name, std::move(*manifest)});
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.manifest.made_at < b.manifest.made_at;
  });
  return listed;
}

void clear_unfinished(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> unfinished;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const bool partial = name.starts_with(partial_prefix) && name.ends_with(".partial");
    const bool no_manifest = backup_name_time(name) &&
                             !std::filesystem::exists(folder / manifest_file_name(name), error);
    if (partial || no_manifest) unfinished.push_back(entry.path());
  }
  for (const auto& path : unfinished) (void)platform::remove_file(path);
}

Status remove_backup(const std::filesystem::path& folder, const std::string& name) {
  if (auto removed = platform::remove_file(folder / manifest_file_name(name)); !removed)
    return fail(platform::os_error(removed.error().code()));
  (void)platform::remove_file(folder / name);
  (void)platform::sync_folder(folder);
  return {};
}

}  // namespace zv::backup
