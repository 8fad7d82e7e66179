#pragma once
// The demo engine's HTTP server on 127.0.0.1, on the kept cpp-httplib.

#include <cstdint>
#include <functional>
#include <string>

namespace zv::demo {

struct Request {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string host;          // the Host header
  std::string content_type;
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

using Handler = std::function<Response(const Request&)>;

// Listens on 127.0.0.1:port and serves each connection on a thread of the
// server's pool; returns only when listening fails, with the reason.
std::string serve(std::uint16_t port, const Handler& handler);

}  // namespace zv::demo
