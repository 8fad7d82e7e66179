#pragma once
// The demo engine's proof that its database account works: at start it
// connects with the DB_* variables, creates its table when missing and
// counts its own starts in it.

#include <string>

#include "common/result.hpp"

namespace zv::demo {

struct DatabaseProof {
  std::string where;  // "zentavo on 127.0.0.1:3306 as engine"
  long long starts = 0;
};

// Nothing configured (no DB_HOST): an empty where and no starts.
Result<DatabaseProof> record_start(const std::string& version);

}  // namespace zv::demo
