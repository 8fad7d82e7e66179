#pragma once
// One HTTP POST with time limits: libcurl on Linux, WinHTTP on Windows.
// Only http and https, and no redirect is followed.

#include <string>

namespace zv::demo::tally {

struct HttpAnswer {
  std::string error;  // empty when an answer came
  long status = 0;
  std::string body;
};

HttpAnswer http_post(const std::string& url, const std::string& content_type,
                     const std::string& body, long timeout_seconds);

}  // namespace zv::demo::tally
