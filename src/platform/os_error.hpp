#pragma once
// The operating system's own text for an error number, as shown to the user,
// and failures that keep the system's code beside that text.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::platform {

std::string os_error_text(int error_number);
// The text for the current errno.
std::string last_os_error_text();

// The failure the last system call reported: its text, after prefix, with
// the system's code (errno; on Windows the system's code behind the C
// runtime's errno). Call it right after the call that failed.
Error last_os_error(std::string_view prefix = {});
// The failure for a known error number.
Error os_error(int error_number, std::string_view prefix = {});

// What a failure means, whatever the system's numbers are: callers decide on
// these, never on the sentence.
bool is_disk_full(const Error& error);
bool is_access_denied(const Error& error);
bool is_not_found(const Error& error);

}  // namespace zv::platform
