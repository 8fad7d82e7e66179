/*
 * Reads a dump's text as it arrives and allows the statement forms listed here, refusing the rest.
 * Text goes from feed() into whole lines, then through end_line() to scan() and code_byte(), which
 * cut it into tokens; at a delimiter, end_statement() hands the statement's first tokens to
 * judge_statement(). The lexer's state, the delimiter in force and the open statement carry over
 * from line to line, so the text must come in order. The first refusal is kept and stops the
 * reading. A dump counts as accepted only once finish() has run without one, since the size and an
 * unclosed quote can be settled only at the end.
 */
#include "backup/dump_rules.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace zv::backup {

namespace {

// Enough of a statement to tell its kind, its object and its account.
constexpr std::size_t head_tokens = 64;
// The stored part of one token. The rest of a longer value is still scanned for its end, so a
// large value in a row costs no memory here.
constexpr std::size_t token_bytes = 256;
constexpr std::size_t excerpt_bytes = 60;
// The dump tool's first line since it learnt the client's sandbox mode.
constexpr std::string_view sandbox_line = "/*M!999999\\- enable the sandbox mode */";

// Words that mean a file of the computer, wherever they stand in a
// statement (a routine's body included): no backup of the books needs one.
constexpr std::array<std::string_view, 6> file_words = {"OUTFILE", "DUMPFILE", "INFILE",
                                                        "LOAD_FILE", "DIRECTORY", "SONAME"};

// Session modes that change how the text itself is read (quotes,
// backslashes, the routines' language): after one, the server would read
// the rest differently from these rules.
constexpr std::array<std::string_view, 8> reading_modes = {
    "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI",  "ORACLE",
    "MSSQL",                "DB2",         "MAXDB", "POSTGRESQL"};

// Character sets in which no character holds a quote or a backslash byte.
constexpr std::array<std::string_view, 6> plain_charsets = {"UTF8",  "UTF8MB3", "UTF8MB4",
                                                            "LATIN1", "ASCII",  "BINARY"};

// Bytes from 0x80 up count as word bytes, so a name in UTF-8 stays one token. The parameter is
// unsigned because a plain char may be signed, and such a byte would then compare as negative.
bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '$' || c >= 0x80;
}
bool space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// Changes ASCII letters alone, whatever the locale, so the bytes of a UTF-8 character come through
// unaltered.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

using Token = DumpRules::Token;
using Tokens = std::vector<Token>;

// The word to compare with must be in capitals, since add_token() stores words that way. An index
// past the end gives false, so the judges can look ahead without checking the size first.
bool is_word(const Tokens& t, std::size_t i, std::string_view word) {
  return i < t.size() && t[i].kind == Token::Word && t[i].text == word;
}
bool is_punct(const Tokens& t, std::size_t i, std::string_view p) {
  return i < t.size() && t[i].kind == Token::Punct && t[i].text == p;
}
// An object of the dump's own database: a name, or one qualified with
// that database (a trigger keeps the words it was made with). The number
// of tokens it takes; 0 when it is not one.
std::size_t own_object(const Tokens& t, std::size_t i, const DumpLimits& limits) {
  const auto name = [&](std::size_t k) {
    return k < t.size() && (t[k].kind == Token::Name || t[k].kind == Token::Word);
  };
  if (!name(i)) return 0;
  if (!is_punct(t, i + 1, ".")) return 1;
  // A bare word arrives in capitals while a quoted name keeps its spelling, hence the second
  // comparison. With a database called books, `books`.`sales` takes 3 tokens, `sales` takes 1, and
  // `other`.`sales` gives 0.
  if (t[i].text != limits.database && upper(t[i].text) != upper(limits.database)) return 0;
  return name(i + 2) && !is_punct(t, i + 3, ".") ? 3 : 0;
}

// Takes a character set or one of its collations. UTF8MB4_GENERAL_CI fails against UTF8, because
// the byte after that prefix is M, and passes against UTF8MB4, where an underscore follows. UTF16
// matches none.
bool plain_charset(std::string_view value) {
  const std::string v = upper(value);
  for (auto cs : plain_charsets)
    if (v == cs || (v.starts_with(cs) && v.size() > cs.size() && v[cs.size()] == '_'))
      return true;
  return false;
}

std::string shown(const Token& t) {
  switch (t.kind) {
    case Token::Name: return "`" + t.text + "`";
    case Token::String: return "'" + t.text + "'";
    default: return t.text;
  }
}

// SET of the dump's own session variables: each saved into a user variable
// first (from its current value) and set back afterwards (from a plain
// value or that user variable), so no value comes from anywhere else.
std::string judge_set(const Tokens& t) {
  std::size_t i = 1;
  // Returns the reason to refuse, or an empty text when the value is fine, as the judges do.
  const auto value_ok = [](const std::string& var, const Token& v) -> std::string {
    if (v.kind == Token::Var) return {};
    if (var == "SQL_MODE") {
      if (v.kind != Token::String) return "sets the session's mode in an unusual way";
      std::string modes = upper(v.text);
      std::size_t from = 0;
      // Walks the list by its commas. For STRICT,ANSI the first comma is at 6, so from becomes 7;
      // no further comma is found, the end is taken as 11, and ANSI is refused. Whole modes are
      // compared, so a mode that merely contains one of the words passes.
      while (from <= modes.size()) {
        const std::size_t comma = std::min(modes.find(',', from), modes.size());
        const std::string mode(trim(std::string_view(modes).substr(from, comma - from)));
        for (auto m : reading_modes)
          if (mode == m) return "sets the mode " + mode + ", which changes how the rest is read";
        from = comma + 1;
      }
      return {};
    }
    if (var.starts_with("CHARACTER_SET_") || var == "COLLATION_CONNECTION") {
      if ((v.kind == Token::Word || v.kind == Token::String) && plain_charset(v.text)) return {};
      return "sets the character set " + v.text + ", which no backup of the books uses";
    }
    if (var == "TIME_ZONE") return v.kind == Token::String ? "" : "sets an unusual time zone";
    // UNIQUE_CHECKS, FOREIGN_KEY_CHECKS, SQL_NOTES
    return v.kind == Token::Number ? "" : "sets " + var + " in an unusual way";
  };
  static constexpr std::array<std::string_view, 9> session_vars = {
      "CHARACTER_SET_CLIENT", "CHARACTER_SET_RESULTS", "CHARACTER_SET_CONNECTION",
      "COLLATION_CONNECTION", "TIME_ZONE",             "UNIQUE_CHECKS",
      "FOREIGN_KEY_CHECKS",   "SQL_MODE",              "SQL_NOTES"};
  // One turn for each assignment of the list, with i at its first token. After a comma another
  // must follow, so a trailing comma ends as an incomplete SET.
  for (;;) {
    if (i >= t.size()) return "holds an incomplete SET";
    if (is_word(t, i, "NAMES")) {
      if (i + 1 >= t.size() || !(t[i + 1].kind == Token::Word || t[i + 1].kind == Token::String) ||
          !plain_charset(t[i + 1].text))
        return "sets a character set that no backup of the books uses";
      i += 2;
      if (is_word(t, i, "COLLATE")) {
        if (i + 1 >= t.size() || !plain_charset(t[i + 1].text))
          return "sets a collation that no backup of the books uses";
        i += 2;
      }
    } else if (t[i].kind == Token::Var) {
      // SET @OLD_SQL_MODE=@@SQL_MODE passes. A dot in the setting's name, as in @@GLOBAL.SQL_MODE,
      // is part of the same token and is refused here.
      if (!is_punct(t, i + 1, "=") || i + 2 >= t.size() || t[i + 2].kind != Token::SysVar ||
          t[i + 2].text.find('.') != std::string::npos)
        return "sets the variable " + t[i].text + " to something other than a setting's value";
      i += 3;
    } else if (t[i].kind == Token::Word &&
               std::find(session_vars.begin(), session_vars.end(), t[i].text) !=
                   session_vars.end()) {
      if (!is_punct(t, i + 1, "=") || i + 2 >= t.size())
        return "holds an incomplete SET";
      if (auto why = value_ok(t[i].text, t[i + 2]); !why.empty()) return why;
      i += 3;
    } else {
      return "sets " + shown(t[i]) + ", which no backup of the books sets";
    }
    if (i == t.size()) return {};
    if (!is_punct(t, i, ",")) return "sets a value in an unusual way";
    ++i;
  }
}

// Steps over the clauses that may stand before the object's kind, then judges the kind and the
// name. Other words in that place, such as OR REPLACE or TEMPORARY, match no kind and reach the
// refusal at the end.
std::string judge_create(const Tokens& t, const DumpLimits& limits) {
  const auto own_name = [&](std::size_t at) { return own_object(t, at, limits) != 0; };
  std::size_t i = 1;
  bool definer = false;
  for (;;) {
    if (is_word(t, i, "ALGORITHM") && is_punct(t, i + 1, "=") && i + 2 < t.size()) {
      i += 3;
    } else if (is_word(t, i, "DEFINER") && is_punct(t, i + 1, "=")) {
      // DEFINER = `user` @ `host` is five tokens, at i to i + 4. An unquoted form such as
      // CURRENT_USER does not count as an account and is refused too, because the server would
      // resolve it at run time. The text of t[i + 4] is read only after account has proved that it
      // exists.
      const bool account = i + 4 <= t.size() &&
                           (t[i + 2].kind == Token::Name || t[i + 2].kind == Token::String) &&
                           is_punct(t, i + 3, "@") && i + 4 < t.size() &&
                           (t[i + 4].kind == Token::Name || t[i + 4].kind == Token::String);
      if (!account || t[i + 2].text != limits.definer_user || t[i + 4].text != limits.definer_host)
        return "makes an object that acts as the database account " +
               (account ? t[i + 2].text + "@" + t[i + 4].text
                        : std::string(i + 2 < t.size() ? shown(t[i + 2]) : "")) +
               ", which the books never have";
      // Tables and sequences have no definer, so those two branches are closed once this is set.
      definer = true;
      i += 5;
    } else if (is_word(t, i, "SQL") && is_word(t, i + 1, "SECURITY") &&
               (is_word(t, i + 2, "DEFINER") || is_word(t, i + 2, "INVOKER"))) {
      i += 3;
    } else {
      break;
    }
  }
  const std::string elsewhere = "makes an object of another database or without a name";
  // Here i is at the kind and the name follows it. The result is also the name's length in tokens,
  // which the table and trigger checks use to find what comes next.
  const std::size_t named = own_object(t, i + 1, limits);
  if (is_word(t, i, "TABLE") && !definer) {
    if (named == 0) return elsewhere;
    // CREATE TABLE IF NOT EXISTS is refused here as well: IF is taken as a name of one token, and
    // NOT stands where the parenthesis should be.
    if (!is_punct(t, i + 1 + named, "(")) return "makes a table in an unusual way";
    return {};
  }
  if (is_word(t, i, "SEQUENCE") && !definer) return named ? "" : elsewhere;
  if (is_word(t, i, "TRIGGER")) {
    if (named == 0) return elsewhere;
    // In CREATE TRIGGER books.t1 BEFORE INSERT ON sales, i is 1 and named is 3, so k is 5: BEFORE
    // at 5, INSERT at 6, ON at 7 and the table at 8.
    const std::size_t k = i + 1 + named;
    const bool when = is_word(t, k, "BEFORE") || is_word(t, k, "AFTER");
    const bool what =
        is_word(t, k + 1, "INSERT") || is_word(t, k + 1, "UPDATE") || is_word(t, k + 1, "DELETE");
    if (!when || !what || !is_word(t, k + 2, "ON") || !own_name(k + 3))
      return "makes a trigger in an unusual way";
    return {};
  }
  // For these kinds the name alone is judged here. The words of their bodies were compared with
  // file_words as they were read, including those beyond the stored head.
  for (std::string_view kind : {"VIEW", "PROCEDURE", "FUNCTION", "EVENT"})
    if (is_word(t, i, kind)) return named ? "" : elsewhere;
  return "makes something no backup of the books makes";
}

}  // namespace

// Returns an empty text for an accepted statement, otherwise words that complete a sentence
// beginning with the line's number. It is a list of what is allowed: a new kind of statement from
// the dump tool is refused until it is added here. The tokens may be the mere head of a long
// statement, so a check on t.size() means the whole statement only for sizes below head_tokens.
std::string judge_statement(const Tokens& t, const DumpLimits& limits) {
  if (t.empty()) return {};
  // In the dump's own statements (not CREATE's) a name stands alone.
  const auto own_name = [&](const Tokens& tokens, std::size_t i) {
    // Stricter than own_object(): the name must be in backticks and without a database before it.
    return i < tokens.size() && tokens[i].kind == Token::Name && !is_punct(tokens, i + 1, ".");
  };
  const auto none = std::string("holds a statement that no backup of the books holds");
  if (t[0].kind != Token::Word) return none;
  const std::string& first = t[0].text;
  if (first == "SET") return judge_set(t);
  if (first == "DROP") {
    static constexpr std::array<std::string_view, 7> kinds = {
        "TABLE", "VIEW", "TRIGGER", "PROCEDURE", "FUNCTION", "EVENT", "SEQUENCE"};
    const bool kind = t.size() > 1 && t[1].kind == Token::Word &&
                      std::find(kinds.begin(), kinds.end(), t[1].text) != kinds.end();
    // The exact size keeps out a list of several objects and anything after the name.
    if (kind && is_word(t, 2, "IF") && is_word(t, 3, "EXISTS") && own_name(t, 4) && t.size() == 5)
      return {};
    return "removes something no backup of the books removes";
  }
  if (first == "CREATE") return judge_create(t, limits);
  if (first == "LOCK")
    return is_word(t, 1, "TABLES") && own_name(t, 2) && is_word(t, 3, "WRITE") && t.size() == 4
               ? ""
               : none;
  if (first == "UNLOCK") return is_word(t, 1, "TABLES") && t.size() == 2 ? "" : none;
  if (first == "ALTER") {
    if (is_word(t, 1, "TABLE") && own_name(t, 2) &&
        (is_word(t, 3, "DISABLE") || is_word(t, 3, "ENABLE")) && is_word(t, 4, "KEYS") &&
        t.size() == 5)
      return {};
    if (is_word(t, 1, "DATABASE")) {
      if (!own_name(t, 2) || t[2].text != limits.database)
        return "changes another database";
      // The words may come in any order; what matters is that nothing outside this set appears,
      // such as an option the dump does not write.
      for (std::size_t i = 3; i < t.size(); ++i) {
        const bool allowed = is_word(t, i, "CHARACTER") || is_word(t, i, "SET") ||
                             is_word(t, i, "COLLATE") || is_word(t, i, "DEFAULT") ||
                             is_punct(t, i, "=") ||
                             (t[i].kind == Token::Word && plain_charset(t[i].text));
        if (!allowed) return "changes the database in an unusual way";
      }
      return {};
    }
    return none;
  }
  // The first four tokens decide. The rows that follow may run far past the stored head, so they
  // are scanned for quotes, comments and file words but not judged here.
  if (first == "INSERT") {
    if (!is_word(t, 1, "INTO")) return none;
    if (!own_name(t, 2)) return "writes into another database";
    if (!is_word(t, 3, "VALUES") && !is_punct(t, 3, "(")) return "writes rows in an unusual way";
    return {};
  }
  if (first == "SELECT" && is_word(t, 1, "SETVAL") && is_punct(t, 2, "(") && own_name(t, 3)) {
    for (std::size_t i = 4; i < t.size(); ++i)
      if (!(is_punct(t, i, ",") || is_punct(t, i, ")") || t[i].kind == Token::Number))
        return none;
    return {};
  }
  return none;
}

DumpRules::DumpRules(DumpLimits limits) : limits_(std::move(limits)) {}

// The first reason wins, as later ones may be mere consequences of it.
void DumpRules::refuse(std::string why) {
  if (refusal_.empty()) refusal_ = std::move(why);
}

// Pieces may be cut anywhere. A piece without a newline is kept in line_ and joined with the next,
// so a word or a character split between two pieces is read whole.
void DumpRules::feed(std::string_view text) {
  while (!text.empty() && refusal_.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end;
    // The newline counts too, so the total can be compared with the size of the text in bytes.
    text_bytes_ += length + (end == std::string_view::npos ? 0 : 1);
    if (text_bytes_ > limits_.text_bytes) {
      refuse("it holds more text than its manifest says");
      return;
    }
    // Checked before the append, so line_ cannot grow past the limit. The number is one higher
    // than line_number_ because end_line() has not counted this line yet.
    if (line_.size() + length > limits_.line_bytes) {
      refuse("line " + std::to_string(line_number_ + 1) + " is longer than " +
             std::to_string(limits_.line_bytes / (1024 * 1024)) +
             " MB, which no backup of the books has");
      return;
    }
    line_.append(text.substr(0, length));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    end_line();
  }
}

void DumpRules::finish() {
  if (!refusal_.empty()) return;
  // The largest value stands for a size that is not known, and then a short text is no reason to
  // refuse.
  if (text_bytes_ < limits_.text_bytes && limits_.text_bytes != UINT64_MAX)
    refuse("it holds less text than its manifest says");
  // A last line without a newline is still in line_ and has to be scanned before the state is
  // looked at.
  if (!line_.empty()) end_line();
  if (!refusal_.empty()) return;
  if (lex_ != Lex::Code || in_version_) {
    refuse("it ends inside a quoted value or a comment");
    return;
  }
  // The last statement may lack its delimiter, and it is judged like the others.
  end_statement();
}

// Returns whether the line was a DELIMITER command, even when its value is refused, so that the
// line is not scanned as SQL as well. After DELIMITER ;; a single semicolon is ordinary
// punctuation, which lets a routine's body hold several statements.
bool DumpRules::delimiter_command(std::string_view line) {
  std::string_view rest = line;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  constexpr std::string_view word = "DELIMITER";
  if (rest.size() < word.size() || upper(rest.substr(0, word.size())) != word) return false;
  if (rest.size() > word.size() && !space_byte(rest[word.size()])) return false;
  const std::string_view value = trim(rest.substr(word.size()));
  if (value == ";" || value == ";;") delimiter_ = std::string(value);
  else refuse("line " + std::to_string(line_number_) + " sets an unusual statement delimiter");
  return true;
}

void DumpRules::end_line() {
  ++line_number_;
  std::string_view line = line_;
  // The client drops a line's carriage return (a dump written on Windows).
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Besides refusing such a line, this lets code_byte() use a zero byte to mean that the line has
  // ended.
  if (std::memchr(line.data(), '\0', line.size()) != nullptr) {
    refuse("line " + std::to_string(line_number_) + " holds a zero byte, which no backup has");
  } else if (line_number_ == 1 && trim(line) == sandbox_line) {
    // The dump tool's own request for the client's sandbox mode.
  } else if (lex_ == Lex::Code && !in_version_ && !has_code_ && delimiter_command(line)) {
    // DELIMITER is the client's, and only where a statement starts.
  } else {
    scan(line);
  }
  line_.clear();
}

void DumpRules::add_excerpt(char c) {
  // Runs of blanks become one space, and the excerpt stops growing at its limit.
  if (excerpt_.size() >= excerpt_bytes) return;
  if (space_byte(c)) {
    if (!excerpt_.empty() && excerpt_.back() != ' ') excerpt_ += ' ';
  } else {
    excerpt_ += c;
  }
}

// Words are put in capitals and checked against file_words; quoted names and strings are not, so a
// column called `directory` is accepted. The check comes before the limit on the head, so it
// reaches the words of a long body.
void DumpRules::add_token(Token::Kind kind, std::string text) {
  if (!has_code_) statement_line_ = line_number_;
  has_code_ = true;
  if (kind == Token::Word) {
    text = upper(text);
    for (auto word : file_words)
      if (text == word) {
        refuse("line " + std::to_string(line_number_) + " reads or writes a file of the computer (" +
               text + ")");
        return;
      }
  }
  if (head_.size() < head_tokens) head_.push_back({kind, std::move(text)});
}

// Also runs for an empty statement, as between two delimiters, where there is nothing to judge.
// Clearing the three fields at the end readies them for the next statement.
void DumpRules::end_statement() {
  if (has_code_ && refusal_.empty()) {
    if (auto why = judge_statement(head_, limits_); !why.empty()) {
      // The excerpt is cut by bytes and may end inside a character, so it is made valid UTF-8
      // before it is shown.
      std::string shown_text = utf8_lossy(excerpt_);
      if (excerpt_.size() >= excerpt_bytes) shown_text += "…";
      refuse("line " + std::to_string(statement_line_) + " " + why + " (" + shown_text + ")");
    }
  }
  has_code_ = false;
  head_.clear();
  excerpt_.clear();
}

// Works through one line, starting in the state the line before left. Each case moves i forward or
// refuses, which ends the loop. A doubled quote needs no case of its own in a string: 'it''s'
// closes and opens again at once, giving two String tokens, and the end of the value is still
// found rightly.
void DumpRules::scan(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && refusal_.empty()) {
    switch (lex_) {
      case Lex::Single:
      case Lex::Double: {
        const char quote = lex_ == Lex::Single ? '\'' : '"';
        if (escaped_) {  // the escape took the previous line's end
          escaped_ = false;
        }
        std::size_t at = i;
        while (at < line.size() && line[at] != quote && line[at] != '\\') ++at;
        if (token_.size() < token_bytes)
          token_.append(line.substr(i, std::min(at - i, token_bytes - token_.size())));
        for (std::size_t k = i; k < at && excerpt_.size() < excerpt_bytes; ++k) add_excerpt(line[k]);
        if (at == line.size()) {
          i = at;
          break;
        }
        if (line[at] == '\\') {
          // A backslash as the line's last byte escapes the newline, so the flag keeps that
          // newline out of the value.
          if (at + 1 == line.size()) {
            escaped_ = true;
            i = at + 1;
          } else {
            // The escaped byte is taken as it stands, without translating it (\n gives n). What
            // matters is that an escaped quote does not close the string.
            if (token_.size() < token_bytes) token_ += line[at + 1];
            i = at + 2;
          }
          break;
        }
        add_excerpt(quote);
        lex_ = Lex::Code;
        add_token(Token::String, std::move(token_));
        token_.clear();
        i = at + 1;
        break;
      }
      case Lex::Backtick: {
        const std::size_t at = line.find('`', i);
        const std::size_t stop = at == std::string_view::npos ? line.size() : at;
        if (token_.size() < token_bytes)
          token_.append(line.substr(i, std::min(stop - i, token_bytes - token_.size())));
        for (std::size_t k = i; k < stop && excerpt_.size() < excerpt_bytes; ++k) add_excerpt(line[k]);
        if (at == std::string_view::npos) {
          i = line.size();
          break;
        }
        // Inside a name a doubled backtick is one backtick: `a``b` is the name a`b.
        if (at + 1 < line.size() && line[at + 1] == '`') {
          token_ += '`';
          i = at + 2;
          break;
        }
        add_excerpt('`');
        lex_ = Lex::Code;
        add_token(Token::Name, std::move(token_));
        token_.clear();
        i = at + 1;
        break;
      }
      case Lex::Block: {
        const std::size_t at = line.find("*/", i);
        if (at == std::string_view::npos) {
          i = line.size();
          break;
        }
        lex_ = Lex::Code;
        i = at + 2;
        break;
      }
      case Lex::Code: code_byte(line, i); break;
    }
  }
  // The line's end: inside a string or a name it is part of the value.
  if ((lex_ == Lex::Single || lex_ == Lex::Double || lex_ == Lex::Backtick) && !escaped_) {
    if (token_.size() < token_bytes) token_ += '\n';
    add_excerpt(' ');
  } else if (lex_ == Lex::Code) {
    add_excerpt(' ');
  }
}

// Reads one item of code at i and moves i past it. The order of the tests matters: the comment
// forms must be tried before their first characters could pass as punctuation.
void DumpRules::code_byte(std::string_view line, std::size_t& i) {
  const char c = line[i];
  const auto at = [&](std::size_t k) { return i + k < line.size() ? line[i + k] : '\0'; };
  // Strings, names and plain comments are handled in scan(), so a semicolon inside them does not
  // come here.
  if (line.substr(i).starts_with(delimiter_)) {
    if (in_version_) {
      refuse("line " + std::to_string(line_number_) + " ends a statement inside a version comment");
      return;
    }
    i += delimiter_.size();
    end_statement();
    return;
  }
  if (space_byte(c)) {
    add_excerpt(c);
    ++i;
    return;
  }
  if (c == '\'' || c == '"' || c == '`') {
    // Set at the opening quote, since add_token() runs at the closing one, which may be lines
    // later. The message then names the line where the statement began.
    if (!has_code_) statement_line_ = line_number_;
    has_code_ = true;
    add_excerpt(c);
    lex_ = c == '\'' ? Lex::Single : c == '"' ? Lex::Double : Lex::Backtick;
    token_.clear();
    ++i;
    return;
  }
  // Two dashes start a comment only before a blank or the line's end, as for the server; in 5--3
  // they are two minus signs.
  if (c == '#' || (c == '-' && at(1) == '-' && (i + 2 == line.size() || space_byte(at(2))))) {
    i = line.size();  // a comment to the line's end
    return;
  }
  if (c == '/' && at(1) == '*') {
    const bool version = at(2) == '!' || (at(2) == 'M' && at(3) == '!');
    if (!version) {
      // The client would not end such a comment where the server does.
      if (in_version_) {
        refuse("line " + std::to_string(line_number_) + " holds a comment inside a version comment");
        return;
      }
      lex_ = Lex::Block;
      i += 2;
      return;
    }
    if (in_version_) {
      refuse("line " + std::to_string(line_number_) + " nests version comments");
      return;
    }
    i += at(2) == '!' ? 3 : 4;
    std::size_t digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i, ++digits;
    if (digits != 0 && digits != 5 && digits != 6) {
      refuse("line " + std::to_string(line_number_) + " holds an unreadable version comment");
      return;
    }
    in_version_ = true;
    add_excerpt(' ');
    return;
  }
  // Outside a version comment these two bytes fall through and become punctuation.
  if (c == '*' && at(1) == '/' && in_version_) {
    in_version_ = false;
    add_excerpt(' ');
    i += 2;
    return;
  }
  // The database client acts on a backslash outside quotes itself, and some of its commands run
  // programs or read files, so none is let through.
  if (c == '\\') {
    refuse("line " + std::to_string(line_number_) + " holds a command for the database client (\\" +
           std::string(1, at(1)) + ")");
    return;
  }
  if (c == '@') {
    std::size_t end = i + 1;
    const bool system = at(1) == '@';
    if (system) ++end;
    while (end < line.size() && (word_byte(static_cast<unsigned char>(line[end])) ||
                                 (system && line[end] == '.')))
      ++end;
    for (std::size_t k = i; k < end; ++k) add_excerpt(line[k]);
    // An @ with no name after it is punctuation, as between the user and the host of an account.
    if (end == i + (system ? 2 : 1)) {
      add_token(Token::Punct, "@");
      i += 1;
      return;
    }
    add_token(system ? Token::SysVar : Token::Var, upper(line.substr(i, end - i)));
    i = end;
    return;
  }
  if (word_byte(static_cast<unsigned char>(c))) {
    std::size_t end = i;
    while (end < line.size() && word_byte(static_cast<unsigned char>(line[end]))) ++end;
    for (std::size_t k = i; k < end; ++k) add_excerpt(line[k]);
    // The first byte decides, so 0x1F is one Number, while 1.5 becomes a number, a dot and a
    // number.
    const bool number = c >= '0' && c <= '9';
    add_token(number ? Token::Number : Token::Word, std::string(line.substr(i, end - i)));
    i = end;
    return;
  }
  add_excerpt(c);
  add_token(Token::Punct, std::string(1, c));
  ++i;
}

}  // namespace zv::backup
