#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zv::app {
namespace {

std::optional<std::string> answer(std::vector<std::string_view> arguments) {
  return command_line_answer(arguments, "Zentavo", "1.2.3");
}

TEST(CommandLine, HelpAndVersionAnswerAnythingElseOpensTheWindow) {
  EXPECT_EQ(answer({"--version"}), "Zentavo 1.2.3\n");
  EXPECT_EQ(answer({"--unknown", "--version"}), "Zentavo 1.2.3\n");
  for (std::vector<std::string_view> help : {std::vector<std::string_view>{"--help"}, {"-h"}}) {
    auto text = answer(help);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Usage: zentavo\n")) << *text;
    EXPECT_NE(text->find("--version"), std::string::npos);
  }
  // The first of the two asked for wins.
  EXPECT_TRUE(answer({"--help", "--version"})->starts_with("Usage"));
  for (std::vector<std::string_view> opens :
       {std::vector<std::string_view>{}, {"--verbose"}, {"-version"}, {"--VERSION"},
        {"--", "--version"}, {"/tmp/bill.pdf"}})
    EXPECT_FALSE(answer(opens)) << (opens.empty() ? "" : opens.back());
}

}  // namespace
}  // namespace zv::app
