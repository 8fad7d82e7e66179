#pragma once
// How the engine is started, and restarted by the watchdog: its program,
// working folder, log and the twenty variables it reads its configuration from.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local/runtime_layout.hpp"
#include "local/secrets_file.hpp"

namespace zv::local {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

struct EngineLaunch {
  std::filesystem::path program;
  std::filesystem::path working_dir;
  // Added to the shell's own inherited environment, in this order.
  EnvironmentPairs environment;
  std::filesystem::path log_file;
};

struct EnginePorts {
  std::uint16_t engine = 0;
  std::uint16_t database = 0;
};

// The launch for this start. extra holds ZENTAVO_CLOUD_URL and
// ZENTAVO_MODE_FILE, in that order, from the shell's set-up.
EngineLaunch make_engine_launch(const RuntimeLayout& layout,
                                const std::filesystem::path& local_data, EnginePorts ports,
                                const SecretPairs& secrets, std::string_view app_version,
                                long parent_pid, const EnvironmentPairs& extra);

// "http://127.0.0.1:{port}/": where the window goes once the engine answers.
std::string engine_address(std::uint16_t port);

}  // namespace zv::local
