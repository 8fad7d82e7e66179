// The basic URL parser of the WHATWG URL Standard, state by state. The
// standard works on code points; we first turn ill-formed UTF-8 into U+FFFD
// and then walk bytes, which gives the same result because every character
// a state looks for is ASCII and every other byte is copied or escaped.

#include <string>

#include "common/url/percent_encode.hpp"
#include "common/url/url.hpp"
#include "common/url/url_schemes.hpp"
#include "common/utf8.hpp"

namespace zv::url {

namespace {

// Lies outside 0 to 255, the values at() returns for real bytes.
constexpr int kEof = -1;

// The state says how the byte under the pointer is read. Reaching the end of the input is handled
// as one more character, kEof, on which a state finishes the piece it was collecting.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
  File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// Plain ASCII ranges: kEof and the bytes of multi-byte characters are neither letters nor digits.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Takes "C|" as well as "C:". The Path state rewrites the first form to the second when it stores
// it, so stored paths are tested with the normalized check below.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must be a whole segment: "C:/x" and "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// An encoded dot counts as a dot in either case, so "/a/%2E%2e/b" resolves to "/b" just as
// "/a/../b" does.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere, so an address split over lines still means the same.
std::string preprocess(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  // Either way the states work on valid UTF-8, which percent_encode_into expects.
  if (is_valid_utf8(out)) return out;
  return utf8_lossy(out);
}

}  // namespace

// Holds a single parse: the cleaned input, the base, the record being built and the pointer. run()
// moves the record out at the end, so each parse needs a Parser of its own.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  // After every state the loop moves the pointer on by one. A state that does "--p_" therefore
  // hands the same byte to the next state, and one that sets "p_ = end - 1" resumes at the first
  // byte after the run it took. buffer collects the current piece and must be empty when a new
  // piece begins, except where FileHost hands a drive letter to Path.
  Result<Url> run() {
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    // The pointer may step back one place before the start ("decrease pointer
    // by 1" then "increase"), so it is signed; it never reads outside input_.
    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (is_alpha(c)) {
            // Lowered while collected, because every later scheme comparison is exact.
            buffer.push_back(to_lower(c));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            --p_;
          }
          break;

        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(to_lower(c));
          } else if (c == ':') {
            url_.scheme_ = std::move(buffer);
            // A moved-from string has no guaranteed content, so it is cleared before it is used
            // again.
            buffer.clear();
            if (url_.scheme_ == "file") {
              state = State::File;
            } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
              // Against an https base "https:page" is a relative reference; without a base of the
              // same scheme it names the host "page".
              state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++p_;
            } else {
              url_.opaque_path_ = true;
              // The single element must exist before OpaquePath runs, since that state appends to
              // path_[0].
              url_.path_.assign(1, std::string());
              state = State::OpaquePath;
            }
          } else {
            // Not a scheme after all: start over without one.
            buffer.clear();
            state = State::NoScheme;
            // The loop's increment makes this 0, so "a/b" is read again from its first byte.
            p_ = -1;
          }
          break;

        case State::NoScheme:
          if (!base_ || (base_->opaque_path_ && c != '#'))
            return fail("relative URL without a usable base");
          // Against an opaque base only a fragment can be resolved: "#x" on "mailto:a" gives
          // "mailto:a#x".
          if (base_->opaque_path_ && c == '#') {
            url_.scheme_ = base_->scheme_;
            url_.opaque_path_ = true;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (base_->scheme_ != "file") {
            state = State::Relative;
            --p_;
          } else {
            state = State::File;
            --p_;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          // Two slashes start a new host even though the scheme matches the base. With one, as in
          // "https:/x", the reference stays relative and keeps the base's host.
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = State::Relative;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            // The first slash is already consumed, so this byte begins the first segment.
            --p_;
          }
          break;

        case State::Relative:
          // Must come before the tests below: special() looks at url_.scheme_, which is still
          // empty when a reference had no scheme.
          url_.scheme_ = base_->scheme_;
          if (c == '/' || (special() && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            copy_authority_from_base();
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query_.reset();
              // Drops the base's last segment, so "x" against "/a/b" gives "/a/x".
              shorten_path();
              state = State::Path;
              --p_;
            }
          }
          break;

        case State::RelativeSlash:
          if (special() && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            copy_authority_from_base();
            state = State::Path;
            --p_;
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          // The slashes are optional for a special scheme: both are skipped when present,
          // otherwise the byte is looked at again.
          if (c == '/' && at(p_ + 1) == '/')
            ++p_;
          else
            --p_;
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::Authority:
          // This state scans the whole authority to find out where credentials end; the text after
          // the last '@' is then read a second time by Host.
          if (c == '@') {
            // Puts back the '@' that turned out not to be the last: "a@b@c" gives the username
            // "a%40b" and the host "c".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            // The last '@' ends the credentials; earlier ones belong to them.
            for (char b : buffer) {
              // Only the first colon separates name and password. The flag outlives the buffer, so
              // a colon after an earlier '@' still falls into the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              // Escaping byte by byte matches escaping the whole text, as every byte of a
              // multi-byte character is escaped anyway.
              percent_encode_into(password_token_seen ? url_.password_ : url_.username_,
                                  std::string_view(&b, 1), EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
            p_ -= static_cast<long>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            // The run up to the next character this state looks at, at once.
            const long end = run_end(p_, special() ? "@/?#\\" : "@/?#");
            buffer.append(input_, static_cast<std::size_t>(p_), static_cast<std::size_t>(end - p_));
            p_ = end - 1;
          }
          break;

        case State::Host:
          // Inside brackets a colon is part of an IPv6 address: in "[::1]:80" only the one after
          // ']' starts the port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail("port without a host");
            // Hosts of schemes that are not special are parsed as opaque.
            auto host = parse_host(buffer, !special());
            if (!host) return fail(host.error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --p_;
            // File URLs, whose host may be empty, never come through this state; they use
            // FileHost.
            if (special() && buffer.empty()) return fail("missing host");
            auto host = parse_host(buffer, !special());
            if (!host) return fail(host.error());
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else if (c == '[' || c == ']') {
            inside_brackets = c == '[';
            buffer.push_back(static_cast<char>(c));
          } else {
            const long end = run_end(p_, special() ? ":/?#\\[]" : ":/?#[]");
            buffer.append(input_, static_cast<std::size_t>(p_), static_cast<std::size_t>(end - p_));
            p_ = end - 1;
          }
          break;

        case State::Port:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Tested after each digit, so port is at most 65535 before the next multiplication
                // and cannot overflow however long the text is. Leading zeros are harmless:
                // "00080" gives 80.
                if (port > 65535) return fail("port out of range");
              }
              // A default port is stored as none, which lets href(), host() and origin() leave it
              // out without a test of their own.
              if (default_port(url_.scheme_) == static_cast<int>(port))
                url_.port_.reset();
              else
                url_.port_ = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return fail("invalid port");
          }
          break;

        case State::File:
          // Set here too, because a reference without a scheme arrives from NoScheme with scheme_
          // still empty.
          url_.scheme_ = "file";
          url_.host_ = std::string();
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query_.reset();
              if (!starts_with_windows_drive_letter(remaining_from(p_)))
                shorten_path();
              else
                url_.path_.clear();
              state = State::Path;
              --p_;
            }
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base_ && base_->scheme_ == "file") {
              url_.host_ = base_->host_;
              if (!starts_with_windows_drive_letter(remaining_from(p_)) && !base_->path_.empty() &&
                  is_normalized_windows_drive_letter(base_->path_[0]))
                url_.path_.push_back(base_->path_[0]);
            }
            state = State::Path;
            --p_;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/" names a drive, not a host: the buffer becomes
              // the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host_ = std::string();
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return fail(host.error());
              if (*host == "localhost") host->clear();
              url_.host_ = std::move(*host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::PathStart:
          if (special()) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;

        case State::Path:
          if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special() && c == '\\');
            // Dot segments add nothing when a slash follows, since another segment is coming. At
            // the end they add an empty one to keep the trailing slash: "/a/b/.." gives "/a/",
            // while "/a/b/../c" gives "/a/c".
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) url_.path_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // Only the first segment can be a drive. Storing "C|" as "C:" is what lets
              // shorten_path() recognise it later.
              if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer))
                buffer[1] = ':';
              url_.path_.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
              url_.query_ = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            }
          } else {
            const long end = run_end(p_, special() ? "/?#\\" : "/?#");
            percent_encode_into(buffer, run(p_, end), EncodeSet::Path);
            p_ = end - 1;
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
            // Escaped so that dropping the query or fragment later cannot
            // leave a trailing space that a second parse would strip.
            url_.path_[0] += "%20";
          } else if (c != kEof) {
            percent_encode_into(url_.path_[0], byte_at(p_), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            // Each state that switches to Query sets query_ to an empty string first, so it has a
            // value here; the same holds for fragment_ in Fragment.
            percent_encode_into(*url_.query_, buffer,
                                special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url_.fragment_ = std::string();
              state = State::Fragment;
            }
          } else {
            const long end = run_end(p_, "#");
            buffer.append(input_, static_cast<std::size_t>(p_), static_cast<std::size_t>(end - p_));
            p_ = end - 1;
          }
          break;

        case State::Fragment:
          // The fragment runs to the end.
          if (c != kEof) {
            percent_encode_into(*url_.fragment_, remaining_from(p_), EncodeSet::Fragment);
            // The increment then gives one last turn on kEof, which ends the loop.
            p_ = static_cast<long>(input_.size()) - 1;
          }
          break;
      }
      // A state may have stepped back; only stop once the pointer rests on EOF.
      if (p_ >= static_cast<long>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  // Bytes are returned unsigned: as a signed char, 0xFF would equal kEof.
  int at(long i) const {
    if (i < 0 || i >= static_cast<long>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
  }
  std::string_view byte_at(long i) const {
    return std::string_view(input_).substr(static_cast<std::size_t>(i), 1);
  }
  // i may equal the input's size, which gives an empty view; substr throws beyond that.
  std::string_view remaining_from(long i) const {
    return std::string_view(input_).substr(static_cast<std::size_t>(i));
  }
  // Where the run of bytes that starts with the one at `from` (which the
  // state takes as it is, whatever it is) ends: at the next byte among
  // `stops`, or at the end. States copy or escape such a run at once
  // instead of a byte per turn of the loop.
  long run_end(long from, std::string_view stops) const {
    // Searching from one past `from` makes the end greater than `from`, so the loop always
    // advances. It also lets Host take a ':' inside brackets, although ':' is among its stops.
    const auto end = input_.find_first_of(stops, static_cast<std::size_t>(from) + 1);
    return end == std::string::npos ? static_cast<long>(input_.size()) : static_cast<long>(end);
  }
  std::string_view run(long from, long end) const {
    return std::string_view(input_).substr(static_cast<std::size_t>(from),
                                           static_cast<std::size_t>(end - from));
  }
  // Depends on the scheme stored so far, so it is false until scheme_ is set.
  bool special() const { return is_special_scheme(url_.scheme_); }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  // A file URL keeps its drive letter: "file:///C:/.." stays at C:.
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path_[0]))
      return;
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  std::string input_;
  // Not owned, and null without a base. Relative and RelativeSlash use it unchecked, as they are
  // entered only when there is one.
  const Url* base_;
  Url url_;
  long p_ = 0;
};

// The base is only read during the call; the result holds copies of what it inherits.
Result<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace zv::url
