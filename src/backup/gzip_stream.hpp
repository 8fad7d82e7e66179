#pragma once
// Gzip compression and decompression in pieces, over zlib.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::backup {

class GzipWriter {
 public:
  static Result<GzipWriter> create(int level = 6);
  // Compresses the bytes; what is ready goes to out (appended).
  [[nodiscard]] Status write(std::string_view bytes, std::string& out);
  // Ends the stream: the rest and the trailer go to out.
  [[nodiscard]] Status finish(std::string& out);

 private:
  struct State;
  struct Free {
    void operator()(State* state) const;
  };
  explicit GzipWriter(std::unique_ptr<State, Free> state) : state_(std::move(state)) {}
  std::unique_ptr<State, Free> state_;
};

class GzipReader {
 public:
  static Result<GzipReader> create();
  // Decompresses the bytes; the text goes to out (appended). Bytes after
  // the stream's end are a failure.
  [[nodiscard]] Status read(std::string_view bytes, std::string& out);
  // True once the whole stream, trailer and checksum included, was read.
  bool ended() const;

 private:
  struct State;
  struct Free {
    void operator()(State* state) const;
  };
  explicit GzipReader(std::unique_ptr<State, Free> state) : state_(std::move(state)) {}
  std::unique_ptr<State, Free> state_;
};

}  // namespace zv::backup
