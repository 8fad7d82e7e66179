#include "main/command_line.hpp"

namespace zv::app {

std::optional<std::string> command_line_answer(std::span<const std::string_view> arguments,
                                               std::string_view product, std::string_view version) {
  for (std::string_view argument : arguments) {
    if (argument == "--") break;  // what follows is nobody's option
    if (argument == "--version")
      return std::string(product) + " " + std::string(version) + "\n";
    if (argument == "--help" || argument == "-h")
      return "Usage: zentavo\n"
             "Opens the " + std::string(product) +
             " window: billing, stock and books for shops.\n"
             "\n"
             "  --help      show this text and end\n"
             "  --version   show the version and end\n"
             "\n"
             "Environment: ZENTAVO_LOCAL=0 opens the hosted application, ZENTAVO_URL names its\n"
             "address, ZENTAVO_APP_DATA and ZENTAVO_LOCAL_DATA move Zentavo's folders.\n";
  }
  return std::nullopt;
}

}  // namespace zv::app
