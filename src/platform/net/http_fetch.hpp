#pragma once
// HTTP(S) GET through libcurl, for the release manifest and installers.
// Certificates are checked against the system's store; redirects stay on
// https. A connection that is not made within the connect limit, or a
// transfer that moves no byte for the stall limit, fails; so does one
// cut off before its declared length. A stop request ends a transfer at
// once, whatever it is waiting for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "common/result.hpp"

namespace zv::platform {

struct FetchLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  std::uint64_t max_bytes = 1 << 20;
};

struct FetchControl {
  // Once set, the transfer ends with the failure closing_text.
  std::stop_token stop;
  // Told the bytes received so far and the body's declared size (0 while
  // unknown), from the transferring thread, often.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

// The failure of a transfer ended by its stop request.
inline constexpr const char* closing_text = "Zentavo is closing";

// The body of a 2xx answer.
Result<std::string> http_get(const std::string& url, const FetchLimits& limits,
                             const FetchControl& control = {});

// Writes the body of a 2xx answer to a new file (which must not exist) with
// the given mode; a failed download leaves no file.
Status http_download(const std::string& url, const std::filesystem::path& file, unsigned mode,
                     const FetchLimits& limits, const FetchControl& control = {});

}  // namespace zv::platform
