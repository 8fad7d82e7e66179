#pragma once
// Gzip compression on several tasks at once, into one ordinary gzip stream
// that any reader takes: the text comes in blocks, each block is compressed
// on its own with the 32 KB of text before it as its dictionary, read back
// on the same task and compared with its text, and the pieces are handed on
// in order. A dump is written about as fast as the dump tool makes it,
// where one compressor alone would hold it back.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::backup {

class ParallelGzip {
 public:
  // Receives, in order and on one task, each block's text and the
  // compressed bytes that stand for it (the header first, with no text;
  // the trailer last, with none). A failure stops the stream.
  using Sink = std::function<Status(std::string_view text, std::string_view compressed)>;

  // `workers` compressing tasks, and one that hands the pieces on.
  static Result<ParallelGzip> start(int level, unsigned workers, Sink sink);
  ParallelGzip(ParallelGzip&&) noexcept;
  ParallelGzip& operator=(ParallelGzip&&) noexcept;
  // Stops and joins the tasks; a stream not finished is abandoned.
  ~ParallelGzip();

  // Takes one block of text. Waits (for the stop, at most) while enough
  // blocks are in hand; the first failure so far when the stream stopped.
  [[nodiscard]] Status write(std::string block, const std::stop_token& stop);
  // Ends the stream and waits until the sink has had all of it.
  [[nodiscard]] Status finish(const std::stop_token& stop);

  // How many compressing tasks suit this computer, leaving room for the
  // database and the dump tool.
  static unsigned suitable_workers();

 private:
  struct State;
  explicit ParallelGzip(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zv::backup
