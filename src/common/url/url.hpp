#pragma once
// A URL parser following the WHATWG URL Standard. The program decides what
// stays in its window, which pages may call its commands and where books may
// be sent from the scheme, host and port of addresses: the parser must agree
// with the web view's own on every one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zv::url {

class Url {
 public:
  // Serialisations as the standard's URL API defines them.
  std::string href() const;
  std::string origin() const;     // "null" for opaque origins
  std::string protocol() const;   // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;       // host, with ":port" when a port is set
  std::string hostname() const;   // serialised host, IPv6 in brackets
  std::string port() const;       // empty when null or the default port
  std::string pathname() const;
  std::string search() const;     // "" or "?..."
  std::string hash() const;       // "" or "#..."

  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The port, or the scheme's default port when none is given.
  std::optional<std::uint16_t> port_or_default() const;
  bool has_host() const { return host_.has_value(); }

 private:
  friend class Parser;
  void append_pathname(std::string& out) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;    // one element when the path is opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input against an optional base URL. A failure carries a short reason.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The standard's host parser for a special URL's host (domain to ASCII through
// UTS #46, IPv4 and IPv6 forms); returns the serialised host.
Result<std::string> parse_host(std::string_view input, bool is_opaque = false);

}  // namespace zv::url
