#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "main/window_placement.hpp"
#include "main/window_zoom.hpp"
#include "platform/shell/window_keys.hpp"

namespace zv {
namespace {

using shell::KeyPress;
using shell::WindowKeyAction;
using Key = KeyPress::Key;

TEST(WindowKeys, TheFewKeysOfAnyPageWindowAndNothingElse) {
  struct Case {
    KeyPress press;
    WindowKeyAction action;
  };
  const Case cases[] = {
      {{Key::F5}, WindowKeyAction::Reload},
      {{Key::R, true}, WindowKeyAction::Reload},
      {{Key::R, true, true}, WindowKeyAction::Reload},  // Ctrl+Shift+R as in browsers
      {{Key::Plus, true, true}, WindowKeyAction::ZoomIn},
      {{Key::Plus, true}, WindowKeyAction::ZoomIn},
      {{Key::Minus, true}, WindowKeyAction::ZoomOut},
      {{Key::Zero, true}, WindowKeyAction::ZoomReset},
      {{Key::Q, true}, WindowKeyAction::Close},
      // The page keeps everything else: plain letters, Alt chords, Ctrl+F5.
      {{Key::R}, WindowKeyAction::None},
      {{Key::Q}, WindowKeyAction::None},
      {{Key::Q, true, true}, WindowKeyAction::None},
      {{Key::Q, true, false, true}, WindowKeyAction::None},
      {{Key::F5, true}, WindowKeyAction::None},
      {{Key::F5, false, false, true}, WindowKeyAction::None},
      {{Key::Zero}, WindowKeyAction::None},
      {{Key::Other, true}, WindowKeyAction::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::window_key_action(c.press), c.action)
        << static_cast<int>(c.press.key) << c.press.ctrl << c.press.shift << c.press.alt;
}

TEST(WindowKeys, ZoomStepsThroughTheLevelsAndStopsAtTheEnds) {
  EXPECT_DOUBLE_EQ(shell::next_zoom(1.0, WindowKeyAction::ZoomIn), 1.1);
  EXPECT_DOUBLE_EQ(shell::next_zoom(1.0, WindowKeyAction::ZoomOut), 0.9);
  EXPECT_DOUBLE_EQ(shell::next_zoom(1.17, WindowKeyAction::ZoomIn), 1.25);  // between levels
  EXPECT_DOUBLE_EQ(shell::next_zoom(1.17, WindowKeyAction::ZoomOut), 1.1);
  EXPECT_DOUBLE_EQ(shell::next_zoom(3.0, WindowKeyAction::ZoomIn), 3.0);
  EXPECT_DOUBLE_EQ(shell::next_zoom(0.5, WindowKeyAction::ZoomOut), 0.5);
  EXPECT_DOUBLE_EQ(shell::next_zoom(2.5, WindowKeyAction::ZoomReset), 1.0);
  EXPECT_DOUBLE_EQ(shell::next_zoom(1.25, WindowKeyAction::Reload), 1.25);
}

TEST(WindowZoom, OnlyALevelIsReadBackFromTheFile) {
  struct Case {
    const char* text;
    std::optional<double> zoom;
  };
  const Case cases[] = {
      {"1.25", 1.25}, {"0.50\n", 0.5}, {" 3.00 ", 3.0}, {"1", 1.0},
      {"1.3", std::nullopt}, {"100", std::nullopt}, {"-1", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt},
      {"1.25; rm -rf", std::nullopt}, {"0x1p0", std::nullopt},
      {"1.2500000000000000000000001", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_zoom(c.text), c.zoom) << c.text;
}

TEST(WindowZoom, AWrittenZoomComesBackAndAStrangeFileGivesOne) {
  auto folder = std::filesystem::temp_directory_path() / ("zv-zoom-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_DOUBLE_EQ(app::read_zoom(folder), 1.0);  // no file yet
  ASSERT_TRUE(app::write_zoom(folder, 1.75));
  EXPECT_DOUBLE_EQ(app::read_zoom(folder), 1.75);
  std::ofstream(app::zoom_file_path(folder)) << std::string(1 << 20, '9');
  EXPECT_DOUBLE_EQ(app::read_zoom(folder), 1.0);
  std::filesystem::remove_all(folder);
}

TEST(WindowPlacementFile, OnlyFivePlainNumbersWithinBoundsAreReadBack) {
  using P = shell::WindowPlacement;
  struct Case {
    const char* text;
    std::optional<P> placement;
  };
  const Case cases[] = {
      {"100 80 1440 900 0\n", P{100, 80, 1440, 900, false}},
      {"-1366 0 1024 600 1", P{-1366, 0, 1024, 600, true}},
      {"  10   20 300 200 0  ", P{10, 20, 300, 200, false}},
      {"100 80 1440 900", std::nullopt},
      {"100 80 1440 900 0 7", std::nullopt},
      {"100 80 1440 900 2", std::nullopt},
      {"100 80 0 900 0", std::nullopt},
      {"100 80 -5 900 0", std::nullopt},
      {"100 80 1440 900000000 0", std::nullopt},
      {"999999999999 80 1440 900 0", std::nullopt},
      {"100,80,1440,900,0", std::nullopt},
      {"100 80 1440.5 900 0", std::nullopt},
      {"+100 80 1440 900 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_placement(c.text), c.placement) << c.text;
  const P kept{-20, 30, 1280, 720, true};
  EXPECT_EQ(app::parse_placement(app::placement_text(kept)), kept);
}

}  // namespace
}  // namespace zv
