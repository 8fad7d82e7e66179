#pragma once
// What a backup may ask of the database: only the statements the dump tool
// writes for one database. A backup is data, whoever made the file, so its
// text is read the way the database client will read it (lines, the
// statement delimiter, strings, comments and the server's version comments)
// and every statement is held against a short list of kinds: SET of the
// dump's own session variables, DROP … IF EXISTS and CREATE of a table,
// view, trigger, routine, event or sequence of this database, LOCK and
// UNLOCK TABLES, ALTER TABLE … DISABLE/ENABLE KEYS, ALTER DATABASE of this
// database's character set, INSERT INTO a table and a sequence's SETVAL.
// Anything else (a command for the client, a user or grant, a file read or
// written, a global setting, another database, an object acting as another
// account) refuses the whole file, with a sentence that says where and why.
// The rules know nothing of files: they are fed the text in pieces.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backup {

struct DumpLimits {
  // The books' server takes no row over 16 MiB (max_allowed_packet), and
  // the dump writes binary values as hexadecimal, twice their size, in
  // INSERT lines of about 1 MB: no line of a real backup comes near this.
  // The client and the scratch server are told the same bound.
  std::uint64_t line_bytes = 64ull * 1024 * 1024;
  // The whole text; the manifest's own count when it has one.
  std::uint64_t text_bytes = UINT64_MAX;
  // The database the dump is of, and the one account its triggers, views,
  // routines and events may act as (the engine's).
  std::string database = "zentavo";
  std::string definer_user = "engine";
  std::string definer_host = "127.0.0.1";
};

class DumpRules {
 public:
  explicit DumpRules(DumpLimits limits = {});

  // Takes the next piece of the text; after a refusal the rest is ignored.
  void feed(std::string_view text);
  // The text has ended: a statement left without its delimiter is judged
  // too, as the client sends it at the end.
  void finish();

  // Empty while everything read so far is allowed; otherwise where and why
  // it is not ("line 12 asks for …"), a piece of a sentence.
  const std::string& refusal() const { return refusal_; }
  bool refused() const { return !refusal_.empty(); }
  std::uint64_t text_bytes() const { return text_bytes_; }

  struct Token {
    enum Kind { Word, Name, String, Var, SysVar, Number, Punct } kind;
    std::string text;  // a word upper-cased; a name or string without its quotes
  };

 private:
  enum class Lex { Code, Single, Double, Backtick, Block };
  void refuse(std::string why);
  void end_line();
  bool delimiter_command(std::string_view line);
  void scan(std::string_view line);
  void code_byte(std::string_view line, std::size_t& i);
  void add_token(Token::Kind kind, std::string text);
  void add_excerpt(char c);
  void end_statement();

  DumpLimits limits_;
  std::string refusal_;
  std::string line_;
  std::uint64_t line_number_ = 0;
  std::uint64_t text_bytes_ = 0;
  std::string delimiter_ = ";";
  Lex lex_ = Lex::Code;
  bool in_version_ = false;  // inside /*!…*/: code for the server
  bool escaped_ = false;     // a backslash in a string took the line's end
  // The statement being read.
  bool has_code_ = false;
  std::uint64_t statement_line_ = 0;
  std::vector<Token> head_;
  std::string token_;  // a string or name being read, possibly over lines
  std::string excerpt_;
};

// The kind check alone, for one statement's leading tokens: the refusal's
// reason, or nothing when the statement is one a dump of `limits.database`
// holds.
std::string judge_statement(const std::vector<DumpRules::Token>& head, const DumpLimits& limits);

}  // namespace zv::backup
