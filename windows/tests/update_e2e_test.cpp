// The update check end to end under Wine: zentavo.exe (its test build, told
// its manifest addresses and key by the test) installed by the installer,
// a release manifest served on loopback by this test, and a newer release
// signed with the test's own key. "Install and restart" downloads the
// installer, checks its signature, runs it as the program does on Windows
// (unpacked beside while the program waits, swapped in once it has closed)
// and the new release starts from the same folder. A release whose
// signature was made for another file never runs. The WebView2 test double
// stands in for the runtime: no page is drawn, and the dialogs are Wine's
// task dialogs.

#include "install_support.hpp"

namespace zv::install_test {
namespace {

// An HTTP/1.0 server on loopback with fixed answers, for the manifest and
// the installer; it counts what was asked for.
class ReleaseServer {
 public:
  ReleaseServer() : listener_(listen_on_loopback(port_)) { thread_ = std::thread([this] { serve(); }); }
  ~ReleaseServer() {
    closesocket(listener_);  // ends the accept
    thread_.join();
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void route(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(body);
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const auto start = request.find(' ') + 1, end = request.find(' ', start);
      const std::string path = start > 0 && end != std::string::npos ? request.substr(start, end - start) : "";
      std::optional<std::string> body;
      {
        std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto found = routes_.find(path); found != routes_.end()) body = found->second;
      }
      std::string head = body ? "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n"
                              : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      std::string answer = head + (body ? *body : "");
      for (std::size_t sent = 0; sent < answer.size();) {
        const int n = send(client, answer.data() + sent, static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 16)), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  // The port first: the listener's set-up tells it.
  unsigned short port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::map<std::string, int> hits_;
};

const std::string manifest_path = "/download/latest.json";

// The dialogs the program showed, from its test build's dialog log.
std::vector<Json> dialogs(const fs::path& log) {
  std::vector<Json> shown;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    auto entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) shown.push_back(entry);
  }
  return shown;
}

// The program's visible dialog windows.
std::vector<HWND> dialog_windows(DWORD pid) {
  std::vector<HWND> found;
  for (const auto& window : visible_windows(pid))
    if (window.class_name == L"#32770") found.push_back(window.hwnd);
  return found;
}

// An installed older release, started from its folder with a manifest
// offering the newer one under the given signature.
struct UpdateCase {
  CaseFolder folder;
  ReleaseServer server;
  DoubleLine line;
  Job job;
  std::unique_ptr<Started> zentavo;

  UpdateCase(const std::string& name, const fs::path& signature) : folder(name) {
    auto installed = run_setup(setup_exe(old_version), {"/S", "/TARGET", folder.target().string()}, folder.log("install"));
    EXPECT_EQ(installed.code, 0u) << installed.output;
    const std::string installer = "/Zentavo-Setup-" + new_version + ".exe";
    server.route(installer, read_text(setup_exe(new_version)));
    server.route(manifest_path,
                 Json{{"version", new_version},
                      {"notes", "Faster bills."},
                      {"platforms", {{"windows-x86_64", {{"url", server.url(installer)}, {"signature", read_text(signature)}}}}}}
                     .dump());
    zentavo = std::make_unique<Started>(
        folder.target() / "zentavo.exe", std::vector<std::string>{}, folder.log("zentavo"),
        std::vector<std::pair<std::string, std::string>>{
            {"ZV_WEBVIEW2_DOUBLE_PORT", line.port()},
            {"ZENTAVO_APP_DATA", folder.app_data().string()},
            {"ZV_TEST_UPDATE_MANIFEST_URLS", server.url(manifest_path) + ";" + server.url("/zentavo" + manifest_path)},
            {"ZV_TEST_UPDATE_PUBLIC_KEY", read_text(releases() / "test-key.txt")},
            {"ZV_TEST_DIALOG_LOG", (folder.root() / "dialogs.jsonl").string()},
        },
        job.get());
  }

  std::vector<Json> shown() const { return dialogs(folder.root() / "dialogs.jsonl"); }

  // The update-check thread's offer at start-up, answered "Install and
  // restart"; once_running runs when the program shows its first page (it
  // has made its data folder, for the user alone, by then).
  void install_when_offered(const std::function<void()>& once_running = {}) {
    ASSERT_TRUE(line.connect()) << zentavo->output();
    ASSERT_TRUE(line.wait_for_first_page()) << zentavo->output();
    if (once_running) once_running();
    std::vector<HWND> found;
    ASSERT_TRUE(eventually([&] { return !(found = dialog_windows(zentavo->pid())).empty(); }))
        << zentavo->output();
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown()[0].value("title", ""), "Update available");
    EXPECT_NE(shown()[0].value("text", "").find("Zentavo " + new_version + " is ready to install."), std::string::npos);
    PostMessageW(found[0], WM_COMMAND, IDYES, 0);
  }
};

TEST(UpdateCheck, InstallsASignedNewerReleaseAndRestartsFromTheSameFolder) {
  UpdateCase c("update signed", setup_exe(new_version).string() + ".minisig");
  // What the last update's installer left of its download while it ran.
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path earlier = fs::path(temp) / "zentavo-update-earlier";
  write_text(earlier / "zentavo-installer", "an installer that ran");
  // The shop's books go into the folder the program made: one made here
  // first would be open to others, and the program refuses such a folder.
  c.install_when_offered(
      [&] { write_text(c.folder.app_data() / "local" / "books.txt", "the shop's books"); });

  // The program closes for the installer, which then swaps the release in
  // and starts it: the double hears from the new program.
  EXPECT_EQ(c.zentavo->wait(120s), 0u) << c.zentavo->output();
  ASSERT_TRUE(c.line.connect(180s)) << "the new release did not start";
  EXPECT_TRUE(c.line.wait_for_first_page());
  EXPECT_EQ(which_release(c.folder.target()), "new");
  EXPECT_EQ(which_release(c.folder.previous()), "old");
  EXPECT_TRUE(c.folder.left_beside().empty());
  EXPECT_EQ(read_text(c.folder.app_data() / "local" / "books.txt"), "the shop's books");
  auto running = running_programs(L"zentavo.exe");
  EXPECT_TRUE(std::any_of(running.begin(), running.end(), [&](const fs::path& p) {
    std::error_code error;
    return fs::equivalent(p, c.folder.target() / "zentavo.exe", error);
  })) << "the new program does not run from " << c.folder.target().string();
  EXPECT_EQ(c.server.hits("/Zentavo-Setup-" + new_version + ".exe"), 1);
  EXPECT_FALSE(fs::exists(earlier));

  // The new release is current: it offers nothing more.
  EXPECT_TRUE(eventually([&] { return c.server.hits(manifest_path) >= 2; }));
  c.line.close_window();
  EXPECT_TRUE(eventually([&] { return running_programs(L"zentavo.exe").empty(); }));
  EXPECT_EQ(c.shown().size(), 1u) << c.shown().back().dump();
}

TEST(UpdateCheck, NeverRunsAReleaseSignedForAnotherFile) {
  UpdateCase c("update-other-file", releases() / "another-file.minisig");
  c.install_when_offered();

  // The download does not verify: the owner is told, nothing is installed,
  // and the program goes on.
  ASSERT_TRUE(eventually([&] { return c.shown().size() >= 2; })) << c.zentavo->output();
  EXPECT_EQ(c.shown()[1].value("title", ""), "Install Update");
  EXPECT_FALSE(c.zentavo->wait(0ms).has_value()) << "the program ended";
  EXPECT_EQ(c.server.hits("/Zentavo-Setup-" + new_version + ".exe"), 1);
  // The installer never ran: it unpacks beside the installation first.
  EXPECT_EQ(which_release(c.folder.target()), "old");
  EXPECT_FALSE(fs::exists(c.folder.previous()));
  EXPECT_TRUE(c.folder.left_beside().empty());
  c.line.close_window();
  EXPECT_EQ(c.zentavo->wait(60s), 0u) << c.zentavo->output();
}

}  // namespace
}  // namespace zv::install_test
