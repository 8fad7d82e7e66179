// Stands in for zentavo.exe in the test of a killed program: starts the books'
// database server from the installation and local-data folders it is given
// (its first argument and its second), as the local start does, writes
// "server <id>" and a line feed, then waits until it is ended.
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "local/database_server.hpp"
#include "local/runtime_layout.hpp"
#include "local/secrets.hpp"
#include "platform/fs/file.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto layout = zv::local::find_runtime_layout(std::filesystem::path(argv[1]));
  if (!layout) return 3;
  const std::filesystem::path local_data(argv[2]);
  if (!zv::platform::create_private_folder_path(local_data)) return 4;
  auto secrets = zv::local::load_or_create_secrets(local_data);
  if (!secrets) return 5;
  auto database = zv::local::start_database(*layout, local_data, *secrets);
  if (!database) {
    std::fprintf(stderr, "%s\n", database.error().c_str());
    return 6;
  }
  std::printf("server %ld\n", database->server.id());
  std::fflush(stdout);
  Sleep(600'000);
  return 0;
}
