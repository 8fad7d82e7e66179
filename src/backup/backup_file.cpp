#include "backup/backup_file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <tuple>

#include "backup/dump_rules.hpp"
#include "backup/dump_scan.hpp"
#include "platform/fs/file_flush.hpp"
#include "backup/gzip_stream.hpp"
#include "backup/parallel_gzip.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/file.hpp"
#include "platform/fs/file_ops.hpp"
#include "platform/fs/no_follow.hpp"
#include "platform/os_error.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/current_process.hpp"
#include "platform/process/stop_wait.hpp"

namespace zv::backup {

namespace {

using namespace std::chrono_literals;

// The dump tool writes as it reads, row by row (--quick): even a large
// table's first rows come within seconds, so a pause this long means it
// hangs, and every backup and restore would wait on it.
constexpr auto dump_silence_limit = std::chrono::minutes(2);
constexpr auto dump_end_limit = 30s;
constexpr std::size_t read_chunk = 1024 * 1024;
// The dump's text goes to the compressors in blocks this large.
constexpr std::size_t dump_block = 1024 * 1024;
// As large as the system lets an ordinary user have (fs.pipe-max-size).
constexpr int pipe_size = 1024 * 1024;
// A manifest lists the books' tables: far below this.
constexpr std::size_t max_manifest_bytes = 4 * 1024 * 1024;

std::string stopped_message() { return "The backup was stopped: Zentavo is closing."; }

// A full disk gets its own message, with the error code kept; other errors keep their text behind
// a prefix that names the folder.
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

// Both values describe the compressed file as it lies on the disk, as in the manifest, not the
// dump text.
struct Digest {
  std::string sha256;
  std::uint64_t size = 0;
};

// Reads the whole file once: its size and digest, and each piece to `each`
// with the bytes read so far.
using PieceSink = std::function<Status(std::span<const unsigned char>, std::uint64_t)>;
Result<Digest> read_digest(const std::filesystem::path& file, const std::stop_token& stop,
                           const PieceSink& each) {
  // Whoever can write in the folder could have put a link there.
  auto in = platform::open_plain_file(file);
  if (!in) return fail(in.error().prefixed("Zentavo could not read the backup: "));
  auto sha = Sha256::create();
  if (!sha) return fail(sha.error());
  std::vector<char> buffer(read_chunk);
  Digest digest;
  for (;;) {
    if (stop.stop_requested()) return fail(stopped_message());
    auto n = platform::read_some(*in, buffer);
    if (!n) return fail(n.error().prefixed("Zentavo could not read the backup: "));
    if (*n == 0) break;
    const std::span<const unsigned char> piece(reinterpret_cast<const unsigned char*>(buffer.data()), *n);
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

std::uint64_t listed_size(const Manifest& m) { return m.size; }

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

DumpLimits backup_limits(const Manifest& manifest) {
  DumpLimits limits;
  // Deflate packs at most 1032 bytes into one: without the manifest's own
  // count, that bounds the text of an earlier version's backup.
  limits.text_bytes =
      manifest.text_size ? *manifest.text_size : manifest.size * 1032 + 64 * 1024;
  return limits;
}

std::string not_a_backup(const DumpRules& rules) {
  return "This file is not a backup Zentavo can put back: " + rules.refusal() + ".";
}

Status read_backup_text(const std::filesystem::path& file, const Manifest& manifest,
                        const std::stop_token& stop,
                        const std::function<Status(std::string_view)>& sink) {
  // The text was checked whole before (verify_backup); it is held against
  // the same rules again on its way, and nothing they refuse goes further.
  DumpRules rules(backup_limits(manifest));
  auto digest = read_compressed(
      file, stop,
      [&](std::string_view text) -> Status {
        rules.feed(text);
        if (rules.refused()) return fail(not_a_backup(rules));
        return sink(text);
      },
      {});
  if (!digest) return fail(digest.error());
  rules.finish();
  if (rules.refused()) return fail(not_a_backup(rules));
  return matches(*digest, manifest);
}

Status verify_backup(const std::filesystem::path& file, const Manifest& manifest,
                     const std::filesystem::path& copy_to, const std::stop_token& stop,
                     const Progress& progress) {
  DumpScanner scanner;
  DumpRules rules(backup_limits(manifest));
  platform::UniqueFd copy;
  if (!copy_to.empty()) {
    (void)platform::remove_file(copy_to);
    auto made = platform::create_new_file(copy_to, 0600);
    if (!made) return fail(made.error().prefixed("Zentavo could not copy the backup: "));
    copy = std::move(*made);
  }
  const auto drop_copy = [&](Error why) {
    copy.reset();
    if (!copy_to.empty()) (void)platform::remove_file(copy_to);
    return fail(std::move(why));
  };
  auto reader = GzipReader::create();
  if (!reader) return fail(reader.error());
  std::string text;
  auto digest = read_digest(file, stop, [&](std::span<const unsigned char> piece,
                                            std::uint64_t so_far) -> Status {
    const std::string_view bytes(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (copy)
      if (auto written = platform::write_all(copy, bytes); !written)
        return fail(written.error().prefixed("Zentavo could not copy the backup: "));
    text.clear();
    if (auto read = reader->read(bytes, text); !read) return read;
    if (!text.empty()) {
      rules.feed(text);
      if (rules.refused()) return fail(not_a_backup(rules));
      scanner.feed(text);
    }
    if (progress) progress("checking", so_far);
    return {};
  });
  if (!digest) return drop_copy(digest.error());
  if (!reader->ended()) return drop_copy("The backup is damaged: it ends early.");
  if (auto same = matches(*digest, manifest); !same) return drop_copy(same.error());
  rules.finish();
  if (rules.refused()) return drop_copy(not_a_backup(rules));
  if (!scanner.complete()) return drop_copy("The backup is damaged: the dump in it is not complete.");
  if (scanner.tables() != manifest.tables)
    return drop_copy("The backup is damaged: its tables are not those that were saved.");
  if (copy)
    if (auto flushed = platform::flush_to_disk(copy); !flushed) return drop_copy(flushed.error());
  return {};
}

Status check_backup_file(const std::filesystem::path& file, const Manifest& manifest,
                         const std::stop_token& stop, const Progress& progress) {
  return verify_backup(file, manifest, {}, stop, progress);
}

Result<Manifest> make_backup(const DumpSource& source, const std::filesystem::path& folder,
                             const ManifestKey& key, std::string_view program_version,
                             std::int64_t now,
                             const std::stop_token& stop, const Progress& progress,
                             std::string* name_made) {
  // A second backup of the same second (a check that could not run, then
  // "Back up now") gets a name of its own.
  std::string name;
  std::error_code error;
  for (int nth = 1; nth < 100 && name.empty(); ++nth) {
    const std::string candidate = backup_file_name(now, nth);
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder / candidate, error)) &&
        !std::filesystem::exists(
            std::filesystem::symlink_status(folder / manifest_file_name(candidate), error)))
      name = candidate;
  }
  if (name.empty()) return fail("Too many backups were made in this very second; try again.");
  const auto final_path = folder / name;
  // A name of this backup's own, made new: nothing planted under it is
  // followed or truncated, and two backups never share one.
  static std::atomic<unsigned> made{0};
  const auto partial = folder / (std::string(partial_prefix) + stamp(now) + "-" +
                                 std::to_string(platform::current_process_id()) + "-" +
                                 std::to_string(++made) + ".partial");
  auto out = platform::create_new_file(partial, 0600);
  if (!out) return fail(write_failure(folder, out.error()));
  TemporaryFile temporary(partial);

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
  platform::widen_pipe(pipe, pipe_size);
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
    std::string why(trim(utf8_lossy(said ? *said : std::string())));
    if (why.empty())
      why = "the dump tool ended without saying why (" +
            ((*status)->code ? "exit code " + std::to_string(*(*status)->code)
                             : "signal " + std::to_string((*status)->signal)) +
            ")";
    return fail("The database could not be backed up: " + why);
  }
  if (!scanner.complete()) return fail("The database could not be backed up: the dump ended early.");
  auto hex = sha->finish_hex();
  if (!hex) return fail(hex.error());
  manifest.sha256 = *hex;
  manifest.server_version = scanner.server_version();
  manifest.tables = scanner.tables();
  manifest.text_size = text_bytes;
  if (auto flushed = platform::flush_to_disk(*out); !flushed) return fail(write_failure(folder, flushed.error()));
  platform::forget_cached(*out);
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
  if (auto saved = save_manifest(folder, name, manifest, key); !saved) {
    (void)platform::remove_file(final_path);
    return fail(saved.error());
  }
  if (name_made) *name_made = name;
  return key.signed_copy(manifest);
}

Status save_manifest(const std::filesystem::path& folder, const std::string& name,
                     const Manifest& manifest, const ManifestKey& key) {
  auto written = platform::write_file_atomic(folder / manifest_file_name(name),
                                             manifest_text(key.signed_copy(manifest)), 0600);
  if (!written) return fail(write_failure(folder, written.error()));
  return {};
}

Result<std::vector<Listed>> list_backups(const std::filesystem::path& folder,
                                         const ManifestKey& key) {
  std::error_code error;
  std::vector<Listed> listed;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return fail(platform::os_error(error.value(), "Zentavo cannot read the backup folder " +
                                                      folder.string() + ": "));
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!backup_name_time(name)) continue;
    // Neither is read through a link: anyone who can write in the folder
    // could have planted one.
    auto fd = platform::open_plain_file(folder / manifest_file_name(name));
    if (!fd) continue;
    auto text = platform::read_all(*fd);
    if (!text || text->size() > max_manifest_bytes) continue;
    auto manifest = parse_manifest(*text);
    if (!manifest) continue;
    std::error_code size_error;
    const auto size = std::filesystem::symlink_status(entry.path(), size_error).type() ==
                              std::filesystem::file_type::regular
                          ? std::filesystem::file_size(entry.path(), size_error)
                          : std::uintmax_t(-1);
    const bool made_here = key.made_here(*manifest);
    listed.push_back({name, std::move(*manifest), made_here,
                      size_error || size != listed_size(*manifest)});
  }
  // Oldest first; of one second, in the order they were made ("…-2" after).
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return std::tuple(a.manifest.made_at, a.name.size(), a.name) <
           std::tuple(b.manifest.made_at, b.name.size(), b.name);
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
