#pragma once
// Reads a dump's text as it streams by, in pieces of any size: which tables
// it holds, how many rows each (by counting the rows of its INSERT
// statements, so the counts are those of the dump's own snapshot), the
// server's version from its header, and whether it ends with the dump
// tool's end marker (a dump cut short has none).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.hpp"

namespace zv::backup {

class DumpScanner {
 public:
  void feed(std::string_view text);

  // Tables in the order the dump first names them, zero-row ones included.
  const std::vector<TableRows>& tables() const { return tables_; }
  const std::string& server_version() const { return server_version_; }
  // True when the last line that is not empty is the end marker.
  bool complete() const;

 private:
  enum class Mode { Head, Insert, Other };
  void end_line();
  void look_at_head();
  TableRows& table(const std::string& name);
  void count(char c);

  Mode mode_ = Mode::Head;
  std::string head_;  // the first bytes of the current line
  std::string last_line_;
  std::string insert_table_;
  std::vector<TableRows> tables_;
  std::string server_version_;
  // Inside an INSERT: after VALUES, tuple depth and string state.
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::uint64_t* rows_ = nullptr;
};

}  // namespace zv::backup
