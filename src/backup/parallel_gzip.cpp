#include "backup/parallel_gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/task.hpp"

namespace zv::backup {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t window = 32 * 1024;  // deflate's reach back, and so the dictionary
// Compressing a block takes far less; a wait this long means something is wrong.
constexpr auto stuck_limit = std::chrono::minutes(10);

std::string stopped() { return "The backup was stopped: Zentavo is closing."; }

struct Block {
  std::uint64_t index = 0;
  std::string text;
  std::string dictionary;  // the 32 KB of text before this block
  bool last = false;
};

struct Packed {
  std::string text;
  std::string compressed;
  std::uint32_t crc = 0;
  bool last = false;
};

// One task's raw deflate and inflate, reused for every block it takes.
class Packer {
 public:
  explicit Packer(int level) {
    ok_ = deflateInit2(&deflater_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    inflater_ok_ = inflateInit2(&inflater_, -15) == Z_OK;
  }
  ~Packer() {
    if (ok_) deflateEnd(&deflater_);
    if (inflater_ok_) inflateEnd(&inflater_);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  Result<Packed> pack(Block block) {
    if (!ok_ || !inflater_ok_) return fail("Zentavo could not start compressing the backup.");
    Packed packed{.last = block.last};
    if (auto done = deflate_block(block, packed.compressed); !done) return fail(done.error());
    if (auto same = inflate_matches(block, packed.compressed); !same) return fail(same.error());
    packed.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(block.text.data()), uInt(block.text.size())));
    packed.text = std::move(block.text);
    return packed;
  }

 private:
  Status deflate_block(const Block& block, std::string& out) {
    if (deflateReset(&deflater_) != Z_OK) return fail("Zentavo could not compress the backup.");
    if (!block.dictionary.empty() &&
        deflateSetDictionary(&deflater_, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                             uInt(block.dictionary.size())) != Z_OK)
      return fail("Zentavo could not compress the backup.");
    out.resize(deflateBound(&deflater_, uLong(block.text.size())) + 64);
    deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.text.data()));
    deflater_.avail_in = uInt(block.text.size());
    std::size_t used = 0;
    // A block ends on a byte boundary (a sync flush) so that the next one,
    // made apart, follows it; the last one ends the stream.
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      deflater_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      deflater_.avail_out = uInt(out.size() - used);
      const int result = deflate(&deflater_, flush);
      used = out.size() - deflater_.avail_out;
      if (result == Z_STREAM_ERROR) return fail("Zentavo could not compress the backup.");
      const bool done = block.last ? result == Z_STREAM_END
                                   : deflater_.avail_in == 0 && deflater_.avail_out != 0;
      if (done) break;
      if (deflater_.avail_out == 0) out.resize(out.size() * 2);
    }
    out.resize(used);
    return {};
  }

  // The compressed block, read back as a reader will, gives its text exactly.
  Status inflate_matches(const Block& block, const std::string& compressed) {
    const auto wrong = [] { return fail("Zentavo could not compress the backup: a block did not read back as written."); };
    if (inflateReset(&inflater_) != Z_OK) return wrong();
    if (!block.dictionary.empty() &&
        inflateSetDictionary(&inflater_, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                             uInt(block.dictionary.size())) != Z_OK)
      return wrong();
    check_.resize(block.text.size() + 1);
    inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    inflater_.avail_in = uInt(compressed.size());
    inflater_.next_out = reinterpret_cast<Bytef*>(check_.data());
    inflater_.avail_out = uInt(check_.size());
    const int result = inflate(&inflater_, Z_SYNC_FLUSH);
    const std::size_t produced = check_.size() - inflater_.avail_out;
    const bool ended_right = block.last ? result == Z_STREAM_END
                                        : (result == Z_OK || result == Z_BUF_ERROR);
    if (!ended_right || inflater_.avail_in != 0 || produced != block.text.size() ||
        std::memcmp(check_.data(), block.text.data(), produced) != 0)
      return wrong();
    return {};
  }

  z_stream deflater_{};
  z_stream inflater_{};
  bool ok_ = false;
  bool inflater_ok_ = false;
  std::string check_;
};

std::string gzip_header() {
  // Magic, deflate, no flags, no time, no extra flags, "unknown" system.
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
}

std::string gzip_trailer(std::uint32_t crc, std::uint64_t length) {
  std::string trailer(8, '\0');
  for (int i = 0; i < 4; ++i) {
    trailer[i] = char((crc >> (8 * i)) & 0xff);
    trailer[4 + i] = char((length >> (8 * i)) & 0xff);  // the length modulo 2^32
  }
  return trailer;
}

}  // namespace

struct ParallelGzip::State {
  State(int level_, unsigned workers_, Sink sink_)
      : level(level_), worker_count(workers_), sink(std::move(sink_)) {}

  const int level;
  const unsigned worker_count;
  const Sink sink;

  std::mutex mutex;  // guards everything below up to the tasks
  std::condition_variable_any changed;
  std::deque<Block> waiting;               // to compress
  std::map<std::uint64_t, Packed> packed;  // compressed, not yet handed on
  std::uint64_t in_hand = 0;               // taken and not yet handed on
  bool done = false;                       // the trailer was handed on
  std::optional<Error> failure;

  // The owner's alone.
  std::uint64_t next_index = 0;
  std::string tail;  // the last 32 KB of text given so far
  bool finished = false;

  std::vector<Task> workers;
  Task hand_on;

  // Runs a task's work so that a throw (memory running out) still reaches
  // the owner as the stream's failure, instead of leaving it waiting.
  template <class Work>
  void answering(Work&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      failed(std::string("Zentavo could not compress the backup: ") + e.what());
    } catch (...) {
      failed("Zentavo could not compress the backup.");
    }
  }

  void failed(Error why) {
    std::lock_guard lock(mutex);
    if (!failure) failure = std::move(why);
    changed.notify_all();
  }

  void compress(const std::stop_token& stop) {
    Packer packer(level);
    for (;;) {
      Block block;
      {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, stop, stuck_limit,
                              [&] { return !waiting.empty() || failure.has_value(); }))
          if (stop.stop_requested()) return;
        if (failure || waiting.empty()) {
          if (failure) return;
          continue;
        }
        block = std::move(waiting.front());
        waiting.pop_front();
      }
      const std::uint64_t index = block.index;
      auto result = packer.pack(std::move(block));
      if (!result) return failed(result.error());
      std::lock_guard lock(mutex);
      packed.emplace(index, std::move(*result));
      changed.notify_all();
    }
  }

  void hand_on_in_order(const std::stop_token& stop) {
    if (auto given = sink({}, gzip_header()); !given) return failed(given.error());
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    for (std::uint64_t next = 0;; ++next) {
      Packed piece;
      {
        std::unique_lock lock(mutex);
        // The next block comes when the dump has given enough text, which
        // may take long on a slow server: the owner's own limits end a dump
        // that hangs, so this waits on, a bounded wait at a time.
        while (!changed.wait_for(lock, stop, stuck_limit,
                                 [&] { return packed.contains(next) || failure.has_value(); }))
          if (stop.stop_requested()) {
            lock.unlock();
            return failed(stopped());
          }
        if (failure) return;
        auto found = packed.find(next);
        piece = std::move(found->second);
        packed.erase(found);
      }
      crc = std::uint32_t(crc32_combine(crc, piece.crc, z_off_t(piece.text.size())));
      length += piece.text.size();
      if (auto given = sink(piece.text, piece.compressed); !given) return failed(given.error());
      if (piece.last) {
        if (auto given = sink({}, gzip_trailer(crc, length)); !given)
          return failed(given.error());
      }
      std::lock_guard lock(mutex);
      --in_hand;
      if (piece.last) done = true;
      changed.notify_all();
      if (piece.last) return;
    }
  }

  Status give(Block block, const std::stop_token& stop) {
    std::unique_lock lock(mutex);
    // Enough in hand to keep every worker busy; more would only hold memory.
    const std::uint64_t limit = 2 * worker_count + 2;
    const bool room = changed.wait_for(lock, stop, stuck_limit,
                                       [&] { return in_hand < limit || failure.has_value(); });
    if (failure) return fail(*failure);
    if (!room)
      return fail(stop.stop_requested() ? stopped() : "The backup's compression did not go on.");
    ++in_hand;
    waiting.push_back(std::move(block));
    changed.notify_all();
    return {};
  }
};

ParallelGzip::ParallelGzip(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParallelGzip::ParallelGzip(ParallelGzip&&) noexcept = default;
ParallelGzip& ParallelGzip::operator=(ParallelGzip&&) noexcept = default;

ParallelGzip::~ParallelGzip() {
  if (!state_) return;
  // The tasks reach the state: they end before it goes.
  for (auto& worker : state_->workers) worker.request_stop();
  state_->hand_on.request_stop();
  state_->workers.clear();
  state_->hand_on = Task();
}

unsigned ParallelGzip::suitable_workers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1u, 4u);
}

Result<ParallelGzip> ParallelGzip::start(int level, unsigned workers, Sink sink) {
  auto state = std::make_unique<State>(level, std::max(1u, workers), std::move(sink));
  State* s = state.get();
  ParallelGzip gzip(std::move(state));
  for (unsigned i = 0; i < s->worker_count; ++i) {
    auto task = Task::start("backup compression", [s](std::stop_token stop) {
      s->answering([&] { s->compress(stop); });
    });
    if (!task) return fail(task.error());
    s->workers.push_back(std::move(*task));
  }
  auto task = Task::start("backup writing", [s](std::stop_token stop) {
    s->answering([&] { s->hand_on_in_order(stop); });
  });
  if (!task) return fail(task.error());
  s->hand_on = std::move(*task);
  return gzip;
}

Status ParallelGzip::write(std::string block, const std::stop_token& stop) {
  if (block.empty()) return {};
  State& s = *state_;
  Block next{.index = s.next_index++, .dictionary = s.tail};
  if (block.size() >= window) {
    s.tail.assign(block, block.size() - window, window);
  } else {
    s.tail += block;
    if (s.tail.size() > window) s.tail.erase(0, s.tail.size() - window);
  }
  next.text = std::move(block);
  return s.give(std::move(next), stop);
}

Status ParallelGzip::finish(const std::stop_token& stop) {
  State& s = *state_;
  if (s.finished) return fail("The backup's compression was ended already.");
  s.finished = true;
  if (auto given = s.give(Block{.index = s.next_index++, .dictionary = s.tail, .last = true}, stop);
      !given)
    return given;
  std::unique_lock lock(s.mutex);
  const bool ended = s.changed.wait_for(lock, stop, stuck_limit,
                                        [&] { return s.done || s.failure.has_value(); });
  if (s.failure) return fail(*s.failure);
  if (!ended)
    return fail(stop.stop_requested() ? stopped() : "The backup's compression did not go on.");
  return {};
}

}  // namespace zv::backup
