// The stand-alone Tally connector for Windows, for installations without an
// engine. Its arguments are read from the command line as the system keeps it
// (UTF-16) and handed on as UTF-8, and its standard streams carry bytes as
// they are: the map's line ends stay, and no "\r" is added to event lines.

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "connector.hpp"
#include "utf16_windows.hpp"

int main() {
  // A stream the starter gave no handle has no descriptor to set.
  for (FILE* stream : {stdin, stdout, stderr})
    if (const int fd = _fileno(stream); fd >= 0) _setmode(fd, _O_BINARY);
  int count = 0;
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count),
                                                              &LocalFree);
  if (!wide) {
    std::fputs("Zentavo Tally connector: its command line could not be read\n", stderr);
    return 2;
  }
  std::vector<std::string> texts;
  for (int i = 1; i < count; ++i) texts.push_back(zv::demo::tally::utf8(wide.get()[i]));
  std::vector<char*> arguments;
  for (auto& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  return zv::demo::tally::run_connector(static_cast<int>(texts.size()), arguments.data());
}
