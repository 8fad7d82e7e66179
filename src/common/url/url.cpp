// The URL record's serialisations, as the WHATWG URL Standard's URL API
// gives them.

#include "common/url/url.hpp"

#include "common/url/url_schemes.hpp"

namespace zv::url {

// The comparison is exact, so the scheme must already be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" gives -1 although it is special, so this cannot stand in for is_special_scheme.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  int port = default_port(scheme_);
  if (port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::string Url::href() const {
  // Built in one buffer, sized once.
  std::size_t size = scheme_.size() + 1 + (host_ ? 2 + host_->size() + 6 : 2) +
                     username_.size() + password_.size() + 2 +
                     (query_ ? 1 + query_->size() : 0) + (fragment_ ? 1 + fragment_->size() : 0);
  for (const auto& segment : path_) size += segment.size() + 1;
  std::string out;
  // The sum is an upper bound: the 6 covers ":65535", and the 2 used without a host covers "/.".
  out.reserve(size);
  out.append(scheme_).push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      // A password without a username still gets its colon, as in ":pw@".
      if (!password_.empty()) out.append(":").append(password_);
      out += "@";
    }
    out += *host_;
    if (port_) out.append(":").append(std::to_string(*port_));
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, "web+demo:/.//p" would read back with "p" as its host.
    out += "/.";
  }
  append_pathname(out);
  // A query that is present but empty still writes its "?", unlike in search(); the fragment below
  // behaves the same way next to hash().
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL inside it, for http(s) only.
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host_.value_or("");
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(""); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const {
  std::string out;
  append_pathname(out);
  return out;
}

// An opaque path gets no slash, so "mailto:a" gives "a". Otherwise a slash goes before each
// segment: "a" and "" give "/a/", and no segments give nothing.
void Url::append_pathname(std::string& out) const {
  if (opaque_path_) {
    if (!path_.empty()) out += path_[0];
    return;
  }
  for (const auto& segment : path_) out.append("/").append(segment);
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

}  // namespace zv::url
