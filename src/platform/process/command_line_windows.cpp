#include "platform/process/command_line_windows.hpp"

namespace zv::platform {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes right before a quote escape it when doubled, so each is
    // doubled and one more escapes the quote itself.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Before the closing quote they are doubled too, or the last would escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

Result<std::wstring> join_command_line(std::wstring_view program,
                                       const std::vector<std::wstring>& arguments) {
  if (program.find(L'"') != std::wstring_view::npos)
    return fail("a program path cannot hold a quote character");
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line += quote_argument(argument);
  }
  // CreateProcessW's limit, counting the terminating NUL.
  if (line.size() >= 32767) return fail("the command line for the child is too long");
  return line;
}

}  // namespace zv::platform
