#pragma once
// HTTP(S) GET through libcurl, for the release manifest and installers.
// Certificates are checked against the system's store; redirects stay on
// https. A connection that is not made within the connect limit, or a
// transfer that moves no byte for the stall limit, fails; so does one
// cut off before its declared length.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace zv::platform {

struct FetchLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  std::uint64_t max_bytes = 1 << 20;
  // When set and true, the transfer stops (within about a second).
  const std::atomic<bool>* stop = nullptr;
};

// The body of a 2xx answer.
Result<std::string> http_get(const std::string& url, const FetchLimits& limits);

// Writes the body of a 2xx answer to a new file (which must not exist) with
// the given mode; a failed download leaves no file.
Status http_download(const std::string& url, const std::filesystem::path& file, unsigned mode,
                     const FetchLimits& limits);

}  // namespace zv::platform
