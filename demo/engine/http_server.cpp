#include "http_server.hpp"

#include <httplib.h>

#include "peer_account.hpp"

namespace zv::demo {

std::string serve(std::uint16_t port, const Handler& handler) {
  httplib::Server server;
  // Bodies the engine takes (an import's books) stay small.
  server.set_payload_max_length(16 * 1024 * 1024);
  // One request per connection: the shell's probes and the tests read to
  // the end of the answer.
  server.set_keep_alive_max_count(1);
  auto handle = [&handler, port](const httplib::Request& in, httplib::Response& out) {
    // The books, the sync key and the page are this account's: another
    // account on the computer reaches the same loopback port, and is
    // refused before any handler runs.
    if (!from_this_account(in.remote_addr, in.remote_port, port)) {
      out.status = 403;
      out.set_content("This engine answers only the programs of the account it runs for.\n",
                      "text/plain");
      return;
    }
    Request request{in.method, in.target, in.path, in.get_header_value("Host"),
                    in.get_header_value("Content-Type"), in.body};
    Response answer = handler(request);
    out.status = answer.status;
    out.set_content(answer.body, answer.content_type.c_str());
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  if (!server.listen("127.0.0.1", port)) return "cannot listen on 127.0.0.1:" + std::to_string(port);
  return "the server stopped";
}

}  // namespace zv::demo
