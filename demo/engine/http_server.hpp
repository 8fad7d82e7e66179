#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1: enough for the demo engine's pages.

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace zv::demo {

struct Request {
  std::string method;
  std::string target;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

using Handler = std::function<Response(const Request&)>;

// Listens on 127.0.0.1:port and serves each connection on a thread of its
// own; returns only when listening fails.
Status serve(std::uint16_t port, const Handler& handler);

}  // namespace zv::demo
