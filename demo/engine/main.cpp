// The demo engine: a small, real program that honours the engine contract.
// It reads its configuration from its environment only, serves HTTP on PORT
// at 127.0.0.1, and obeys the test switches described in switches.hpp.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "books_database.hpp"
#include "connector.hpp"
#include "home_page.hpp"
#include "http_server.hpp"
#include "switches.hpp"
#include "tally_books.hpp"
#include "tally_sync.hpp"

namespace {

// The fallback stands in only for an unset variable; one set to nothing comes back empty. Callers
// that need a value therefore test for empty as well.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string json_escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else out += static_cast<char>(c);
  }
  return out;
}

// One of crash and exit_code must be set, since the code is dereferenced unchecked; crash wins
// when both are. The flush comes first because neither way of ending promises to write out
// buffered output.
[[noreturn]] void end_as_asked(const zv::demo::Switches& switches) {
  std::fflush(nullptr);
  if (switches.crash) std::abort();
  std::_Exit(*switches.exit_code);
}

void write_upgrade_report(const std::string& report) {
  std::filesystem::path dir = env_or("ZENTAVO_DATA_DIR", ".");
  std::error_code ignored;
  // The error_code form does not throw, so a directory that cannot be made does not end the engine
  // here.
  std::filesystem::create_directories(dir, ignored);
  std::ofstream(dir / "upgrade-report.json", std::ios::binary | std::ios::trunc) << report;
}

}  // namespace

// An engine whose shell was killed outright would keep the books' port and
// database open for nobody; it ends itself soon after the shell is gone.
void follow_the_shell() {
  const std::string parent = env_or("ZENTAVO_PARENT_PID", "");
  char* end = nullptr;
  const long pid = std::strtol(parent.c_str(), &end, 10);
  // A pid of 0 or below would make kill address process groups, and 1 is the init process, so
  // neither is watched. Text such as "4321x" is refused whole.
  if (parent.empty() || *end != '\0' || pid <= 1) return;
  std::thread([pid] {
    for (;;) {
      // Signal 0 delivers nothing and only tests that the process exists. A refusal for lack of
      // permission still means it is there, so only ESRCH counts as gone.
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::fprintf(stderr, "demo engine: the Zentavo window (process %ld) is gone; stopping\n", pid);
        std::fflush(nullptr);
        std::_Exit(0);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }).detach();
}

int main(int argc, char** argv) {
  // The engine program is also the Tally connector.
  if (argc > 1 && std::string_view(argv[1]) == "--tally-connector")
    return zv::demo::tally::run_connector(argc - 2, argv + 2);

  const auto switches = zv::demo::Switches::from_environment();
  // Started before the no_listen wait below, so an engine that never listens still ends with its
  // shell.
  follow_the_shell();
  const std::string version = env_or("ZENTAVO_APP_VERSION", "unknown");

  if (switches.say) std::fprintf(stderr, "%s\n", switches.say->c_str());
  if (switches.upgrade_report) write_upgrade_report(*switches.upgrade_report);
  // Without a delay the engine ends here, before PORT is read or the database touched, but after
  // the message and the upgrade report are out.
  if (switches.ends_itself() && !switches.exit_after_ms) end_as_asked(switches);
  if (switches.no_listen) {
    std::printf("demo engine: told not to listen\n");
    std::fflush(stdout);
    // pause returns after a handled signal, hence the loop.
    for (;;) ::pause();
  }

  const std::string port_text = env_or("PORT", "");
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  // The upper bound lets the later casts to 16 bits keep the value: "8421" passes, while "80a",
  // "0" and "65536" end with status 2, apart from the 1 of a database or server failure.
  if (port_text.empty() || *end != '\0' || port <= 0 || port > 65535) {
    std::fprintf(stderr, "demo engine: PORT must be a TCP port, got \"%s\"\n", port_text.c_str());
    return 2;
  }

  // exit_after_ms is set here, as the case without it ended above. The clock starts before the
  // database is tried, so time spent connecting counts towards the delay.
  if (switches.ends_itself()) {
    std::thread([switches] {
      std::this_thread::sleep_for(std::chrono::milliseconds(*switches.exit_after_ms));
      end_as_asked(switches);
    }).detach();
  }

  auto database = zv::demo::record_start(version);
  if (!database) {
    std::fprintf(stderr, "demo engine: %s\n", database.error().c_str());
    return 1;
  }
  std::string books = "No books database is configured.";
  std::string books_json = "null";
  // An empty where means no database is configured, which is no failure: the engine serves on and
  // /status reports null.
  if (!database->where.empty()) {
    books = "Books database " + database->where + ": this is start number " +
            std::to_string(database->starts) + ".";
    books_json = "{\"starts\":" + std::to_string(database->starts) + "}";
  }

  std::printf("demo engine %s listening on 127.0.0.1:%ld\n", version.c_str(), port);
  std::fflush(stdout);
  const std::string engine_line =
      "Zentavo demo engine " + version + " answered on port " + std::to_string(port) + ".";
  const std::string status = "{\"engine\":\"demo\",\"version\":\"" + json_escape(version) +
                             "\",\"port\":" + std::to_string(port) +
                             ",\"database\":" + books_json + "}\n";
  // The handler borrows main's locals by reference, which holds because serve blocks while it is
  // in use. Pool threads may run it at the same time, so it only reads them.
  auto served = zv::demo::serve(static_cast<std::uint16_t>(port), [&](const zv::demo::Request& r) {
    using zv::demo::Response;
    const auto p = static_cast<std::uint16_t>(port);
    if (r.method == "POST" && r.path == "/api/tally/import") return zv::demo::store_tally_import(r, p);
    if (r.method == "POST" && r.path == "/api/bills") return zv::demo::record_bill(r, p);
    if (r.method == "POST" && r.path == "/api/tally/sync/pending") return zv::demo::sync_pending(r, p);
    if (r.method == "POST" && r.path == "/api/tally/sync/sent") return zv::demo::sync_sent(r, p);
    // The POST routes must stand above this check. A POST to /status gets 405, while a GET of
    // /api/bills passes it and ends at 404.
    if (r.method != "GET" && r.method != "HEAD") return Response{405, "text/plain", "GET only\n"};
    if (r.path == "/")
      return Response{200, "text/html; charset=utf-8",
                      zv::demo::home_page(engine_line, books,
                                          zv::demo::tally_books_section() + zv::demo::tally_sync_section())};
    if (r.path == "/api/tally/sync-key") return zv::demo::sync_key_answer(r, p);
    if (r.path == "/api/bills/count") return zv::demo::bill_count(r, p);
    if (r.path == "/status") return Response{200, "application/json", status};
    return Response{404, "text/plain", "not found\n"};
  });
  std::fprintf(stderr, "demo engine: %s\n", served.c_str());
  return 1;
}
