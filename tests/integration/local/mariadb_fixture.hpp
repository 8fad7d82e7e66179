#pragma once
// A fixture installation of the local runtime for tests: its MariaDB folder
// holds links to the build stage's MariaDB (Debian's programs), except that
// the three tools are small scripts that note each run in a log before they
// start the real program, and any of them can be replaced or removed.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/temp_dir.hpp"
#include "common/text.hpp"
#include "local/runtime_layout.hpp"
#include "platform/fs/file.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/process_alive.hpp"
#include "proc_file.hpp"

namespace zv::test {

inline const std::filesystem::path stage_mariadb =
    std::filesystem::path(ZV_TEST_BINARY_DIR) / "stage/local-runtime/mariadb";

// The processes still running whose command line names this folder (the
// program's own copies among them), by id.
inline std::vector<std::string> processes_naming(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_proc_file(entry.path() / "cmdline").find(folder.string()) == std::string::npos)
      continue;
    if (platform::process_alive(id)) found.push_back(id);
  }
  return found;
}

// What the server's pid file in this folder says.
inline std::string pid_file_text(const std::filesystem::path& folder) {
  return std::string(trim(read_file(folder / "database.pid")));
}

// The running server's id: it is seen listening a moment before it writes
// its pid file, so this waits (bounded) until the file names a live process.
inline std::string server_pid(const std::filesystem::path& folder) {
  std::string pid = pid_file_text(folder);
  for (int i = 0; i < 500 && !platform::process_alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid = pid_file_text(folder);
  }
  return pid;
}

// Runs one statement with the command-line client; the password only ever
// travels in MYSQL_PWD.
struct Query {
  bool ok;
  std::string output;
};
inline Query query(std::uint16_t port, const std::string& user, const std::string& password,
            const std::string& sql) {
  auto client = platform::ChildProcess::spawn({
      .program = stage_mariadb / "bin/mariadb",
      .arguments = {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(port),
                    "--user=" + user, "--batch", "--skip-column-names"},
      .environment = {{"MYSQL_PWD", password}},
      .stdin_from = platform::Input::Pipe,
      .stdout_to = platform::Output::pipe(),
  });
  if (!client) return {false, client.error()};
  {
    auto input = client->take_stdin();
    (void)platform::write_all(input, sql + "\n");
  }
  auto output = client->take_stdout();
  auto text = platform::read_all(output);
  auto status = client->wait();
  return {status && status->success(), text ? *text : ""};
}


class MariadbFixture {
 public:
  MariadbFixture() {
    const auto bin = mariadb_dir() / "bin";
    std::filesystem::create_directories(bin);
    for (const char* folder : {"share", "lib"})
      std::filesystem::create_directory_symlink(stage_mariadb / folder, mariadb_dir() / folder);
    std::filesystem::create_symlink(std::filesystem::read_symlink(stage_mariadb / "bin/mariadbd"),
                                    bin / "mariadbd");
    for (const char* tool : {"mariadb-install-db", "mariadb-admin", "mariadb"}) {
      const auto real = std::filesystem::read_symlink(stage_mariadb / "bin" / tool);
      write_tool(tool, "echo " + std::string(tool) + " >> '" + runs_log().string() + "'\nexec '" +
                           real.string() + "' \"$@\"\n");
    }
    engine_ = root_.write("install/local-runtime/engine/zentavo-engine", "engine");
  }

  local::RuntimeLayout layout() const {
    return {mariadb_dir(), engine_, root_ / "install/local-runtime/engine/app",
            root_ / "install/local-runtime/dashboard"};
  }
  std::filesystem::path mariadb_dir() const { return root_ / "install/local-runtime/mariadb"; }

  // Puts a link to this program where the engine belongs.
  void use_engine(const std::filesystem::path& program) const {
    std::filesystem::remove(engine_);
    std::filesystem::create_symlink(program, engine_);
  }

  // Replaces a tool by a shell script with this body.
  void write_tool(const std::string& name, const std::string& body) const {
    const auto path = mariadb_dir() / "bin" / name;
    std::filesystem::remove(path);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  void remove_tool(const std::string& name) const {
    std::filesystem::remove(mariadb_dir() / "bin" / name);
  }

  // How many times each tool ran so far.
  int runs(const std::string& tool) const {
    std::ifstream in(runs_log());
    int count = 0;
    for (std::string line; std::getline(in, line);) count += line == tool;
    return count;
  }

 private:
  std::filesystem::path runs_log() const { return root_ / "tool-runs.log"; }

  TempDir root_;
  std::filesystem::path engine_;
};

}  // namespace zv::test
