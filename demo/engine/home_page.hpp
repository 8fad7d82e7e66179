#pragma once
// The demo engine's home page: who answered, the books database's proof, and
// a console from which a person can call every command of the shell.

#include <string>

namespace zv::demo {

std::string html_escape(const std::string& text);

// engine_line and books_line are plain text; they are escaped here.
// sections is HTML shown between them and the console.
std::string home_page(const std::string& engine_line, const std::string& books_line,
                      const std::string& sections = "");

}  // namespace zv::demo
