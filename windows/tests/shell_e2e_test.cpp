// zentavo.exe end to end under Wine, through the WebView2 test double
// (webview2_double/): each case runs the real program in a folder of its own
// with the double as its WebView2Loader.dll, listens for the double's reports
// and raises what the runtime would. The real runtime's rendering, script
// engine and frame bookkeeping are not here: what is checked is the shell's
// side of the contract (the calls it makes, the addresses and origins it acts
// on, the replies it sends and where).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/build_settings.hpp"
#include "case_job.hpp"
#include "double_reports.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path binary_dir() { return fs::path(ZV_TEST_BINARY_DIR); }

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of zentavo.exe in a folder of its own, inside a job object that
// ends whatever it leaves when the case ends.
class Program {
 public:
  enum class Loader { Double, DoubleWithoutRuntime, None };

  explicit Program(const std::string& name, Loader loader) : loader_(loader) {
    folder_ = binary_dir() / "shell-e2e" / name;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::create_directories(folder_ / "program");
    fs::copy_file(binary_dir() / "stage" / "zentavo.exe", folder_ / "program" / "zentavo.exe");
    if (loader != Loader::None)
      fs::copy_file(binary_dir() / "webview2-double" / "WebView2Loader.dll", folder_ / "program" / "WebView2Loader.dll");
  }

  ~Program() {
    line_.close();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      CloseHandle(process_);
    }
  }

  const fs::path& folder() const { return folder_; }

  // Puts a file into the program's folder (before start), as an
  // installation would have it.
  void add_program_file(const fs::path& from, const fs::path& relative) {
    fs::create_directories((folder_ / "program" / relative).parent_path());
    fs::copy_file(from, folder_ / "program" / relative);
  }

  void start(std::vector<std::pair<std::string, std::string>> environment = {}) {
    unsigned short port = 0;
    listener_ = zv::double_test::listen_on_loopback(port);
    ASSERT_NE(listener_, INVALID_SOCKET);

    environment.emplace_back("ZV_WEBVIEW2_DOUBLE_PORT", std::to_string(port));
    environment.emplace_back("ZENTAVO_APP_DATA", (folder_ / "app-data").string());
    if (loader_ == Loader::DoubleWithoutRuntime) environment.emplace_back("ZV_WEBVIEW2_DOUBLE_NO_RUNTIME", "1");
    // The program's environment: this one's with the case's variables.
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const auto& [name, value] : environment) {
      SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE error_file = CreateFileW((folder_ / "stderr.txt").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = error_file;
    startup.hStdError = error_file;
    PROCESS_INFORMATION info{};
    std::wstring program = (folder_ / "program" / "zentavo.exe").wstring();
    std::wstring command_line = L"\"" + program + L"\"";
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, folder_.wstring().c_str(), &startup, &info);
    CloseHandle(error_file);
    for (const auto& [name, value] : environment) SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    ASSERT_TRUE(started) << GetLastError();
    AssignProcessToJobObject(job_.get(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }

  // The double's line, once the program has made its web view environment.
  void connect() {
    ASSERT_TRUE(line_.accept_from(listener_, 60s)) << "the double never called: " << error_output();
  }

  // The double's line from the program that follows this one (a restart):
  // the reports start again with it.
  void reconnect() { connect(); }

  void send(Json command) {
    command["id"] = ++sent_;
    const std::string line = command.dump() + "\n";
    line_.send(line);
  }

  // Waits (at most 30 s) for a report that passes the test; returns it.
  Json wait_for(const std::function<bool(const Json&)>& wanted, const std::string& what) {
    Json found;
    const bool seen = line_.wait_until(
        [&](const std::vector<Json>& reports) {
          for (const auto& report : reports) {
            if (wanted(report)) {
              found = report;
              return true;
            }
          }
          return false;
        },
        30s);
    EXPECT_TRUE(seen) << "no report: " << what << "\nerror output: " << error_output();
    return found;
  }

  // Sends the command and waits for the double to have carried it out.
  Json run(Json command) {
    send(command);
    const int id = sent_;
    return wait_for([id](const Json& r) { return r.contains("done") && r.value("id", 0) == id; },
                    "done " + command.value("do", ""));
  }

  // Waits (at most 30 s) until count reports pass the test.
  void wait_for_count(const std::function<bool(const Json&)>& wanted, std::size_t count, const std::string& what) {
    const bool seen = line_.wait_until(
        [&](const std::vector<Json>& reports) {
          return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(), wanted)) >= count;
        },
        30s);
    EXPECT_TRUE(seen) << "fewer than " << count << " reports: " << what << "\nerror output: " << error_output();
  }

  // Waits (at most 30 s) until the call was made count times.
  void wait_for_calls(const std::string& name, std::size_t count) {
    wait_for_count([&](const Json& r) { return r.value("call", "") == name; }, count, "calls " + name);
  }

  std::vector<Json> reports() { return line_.reports(); }
  std::vector<Json> calls(const std::string& name) {
    std::vector<Json> found;
    for (const auto& r : reports())
      if (r.value("call", "") == name) found.push_back(r);
    return found;
  }
  // The first call of that name; an empty object (and a failure) when none came.
  Json first_call(const std::string& name) {
    auto found = calls(name);
    EXPECT_FALSE(found.empty()) << "no call " << name;
    return found.empty() ? Json::object() : found.front();
  }

  // Closes the main window as the shop owner would; the program must end
  // with status 0.
  void close_and_expect_clean_end() {
    send({{"do", "close_window"}});
    auto code = wait_for_exit();
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0u) << error_output();
  }

  // The exit code, once the program has ended (at most 60 s).
  // By then every report the program sent has arrived.
  std::optional<DWORD> wait_for_exit() {
    if (WaitForSingleObject(process_, 60000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (line_.open()) {
      EXPECT_TRUE(line_.wait_for_end(30s)) << "the double's line stayed open after the program ended";
    }
    return code;
  }

  // Processes of the case still running (the program and anything it started).
  DWORD processes_left() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr);
    return accounting.ActiveProcesses;
  }

  std::string error_output() const { return read_text(folder_ / "stderr.txt"); }

  // Whether the double ever called (the program made a web view environment).
  bool double_called() const {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener_, &ready);
    timeval now{0, 0};
    return line_.open() || select(0, &ready, nullptr, nullptr, &now) == 1;
  }

  // The program's visible top-level windows of a class ("#32770": dialogs),
  // or all of them.
  std::vector<HWND> windows(const wchar_t* class_name = nullptr) const {
    struct Search {
      DWORD pid;
      const wchar_t* class_name;
      std::vector<HWND> found;
    } search{pid_, class_name, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(hwnd, &owner);
          wchar_t name[64] = {};
          GetClassNameW(hwnd, name, 64);
          if (owner == s->pid && IsWindowVisible(hwnd) &&
              (s->class_name == nullptr || std::wstring_view(name) == s->class_name))
            s->found.push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // Waits (at most 30 s, looking every 100 ms: another process's windows
  // send no event here) until the condition holds.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
      if (condition()) return true;
      Sleep(100);
    }
    return condition();
  }

  // A window's text and its controls'.
  static std::string all_text(HWND hwnd) {
    std::string text = window_text(hwnd);
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM data) -> BOOL {
          *reinterpret_cast<std::string*>(data) += "\n" + window_text(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return text;
  }

 private:
  static std::string window_text(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
  }

  Loader loader_;
  fs::path folder_;
  Job job_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  zv::double_test::DoubleReports line_;
  int sent_ = 0;
};

const std::string hosted_url(zv::build::hosted_url);
const std::string packed_start_page = "zentavo://app.invalid/starting.html";

// A reply the shell posted to the top-level document or a frame for a call.
Json reply_to(Program& program, const std::string& id, bool frame = false) {
  const std::string call = frame ? "Frame.PostWebMessageAsJson" : "PostWebMessageAsJson";
  auto report = program.wait_for(
      [&](const Json& r) {
        if (r.value("call", "") != call) return false;
        auto reply = Json::parse(r.value("json", ""), nullptr, false);
        return !reply.is_discarded() && reply.value("zentavoReply", "") == id;
      },
      "a reply to call " + id);
  return Json::parse(report.value("json", "{}"), nullptr, false);
}

// The program in cloud mode, with its first page loaded.
struct Started {
  Program program;
  explicit Started(const std::string& name, std::vector<std::pair<std::string, std::string>> environment = {})
      : program(name, Program::Loader::Double) {
    program.start(std::move(environment));
    program.connect();
    program.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); },
                     "the first page");
  }
  ~Started() {
    program.send({{"do", "close_window"}});
    program.wait_for_exit();
  }
};

TEST(ZentavoExe, OpensItsFirstPageWithTheScriptsSchemeAndSettings) {
  Started started("first-page");
  Program& p = started.program;
  EXPECT_EQ(p.first_call("Navigate").value("uri", ""), hosted_url);

  auto environment = p.first_call("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_TRUE(environment.contains("schemes"));
  ASSERT_EQ(environment["schemes"].size(), 2u);
  EXPECT_EQ(environment["schemes"][0], Json({{"name", "zentavo"}, {"secure", true}, {"authority", true}}));
  // The web view's data lives in the application-data folder of the case.
  EXPECT_NE(environment.value("data_folder", "").find("app-data"), std::string::npos);

  // The page guard for the top-level frame only, then the transport and the
  // bridge for every frame.
  auto scripts = p.calls("AddScriptToExecuteOnDocumentCreated");
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_TRUE(scripts[0].value("script", "").starts_with("if (window === window.top) {"));
  EXPECT_NE(scripts[1].value("script", "").find("chrome.webview"), std::string::npos);
  EXPECT_NE(scripts[2].value("script", "").find("window.zentavo"), std::string::npos);
  EXPECT_EQ(p.first_call("AddWebResourceRequestedFilter").value("uri", ""), "zentavo://app.invalid/*");
  for (const char* setting : {"Settings.put_AreDevToolsEnabled", "Settings.put_AreDefaultScriptDialogsEnabled"})
    EXPECT_FALSE(p.first_call(setting).value("value", true)) << setting;
  // Drag-and-drop inside the page behaves as in a browser.
  EXPECT_TRUE(p.first_call("Controller.put_AllowExternalDrop").value("value", false));
}

TEST(ZentavoExe, ServesItsPackedPagesUnderItsOwnScheme) {
  Started started("packed-pages");
  Program& p = started.program;
  struct Case {
    std::string url;
    int status;
    std::string title;
  };
  for (const Case& c : {Case{packed_start_page, 200, "Zentavo"}, Case{"zentavo://app.invalid/index.html", 200, "Zentavo"},
                        Case{"zentavo://app.invalid/missing.html", 404, ""}}) {
    p.run({{"do", "navigate"}, {"url", c.url}});
    auto loaded = p.wait_for([&](const Json& r) { return r.value("navigation", "") == c.url; }, c.url);
    EXPECT_EQ(loaded.value("status", 0), c.status) << c.url;
    EXPECT_EQ(loaded.value("title", ""), c.title) << c.url;
  }
}

// The same rules as the Linux window's: what stays in the window and what is
// refused (and handed to the browser) in cloud mode.
TEST(ZentavoExe, KeepsTheWindowOnItsOwnPagesAndRefusesTheRest) {
  Started started("navigation");
  Program& p = started.program;
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  struct Case {
    std::string url;
    bool stays;
  };
  for (const Case& c : {Case{host + "/invoices/12", true}, Case{packed_start_page, true},
                        Case{"https://evil.example/", false}, Case{host + ".evil.example/", false},
                        Case{"http://127.0.0.1:8080/", false}, Case{"about:blank", false},
                        Case{"data:text/html,<p>x</p>", false}, Case{"file:///C:/windows/win.ini", false}}) {
    p.run({{"do", "navigate"}, {"url", c.url}, {"user", true}});
    auto report = p.wait_for([&](const Json& r) { return r.value("navigation", "") == c.url; }, c.url);
    EXPECT_EQ(!report.value("cancelled", true), c.stays) << c.url;
  }
  // A new window is never made, whatever is asked.
  for (const char* url : {"https://evil.example/", "mailto:shop@example.com", "javascript:alert(1)"}) {
    EXPECT_TRUE(p.run({{"do", "new_window"}, {"url", url}, {"user", false}}).value("handled", false)) << url;
  }
  EXPECT_EQ(p.run({{"do", "state"}}).value("views", 0), 1);
}

TEST(ZentavoExe, AnswersCommandsByTheSendersSourceForEveryMessage) {
  Started started("commands");
  Program& p = started.program;

  // From the hosted application's top-level document: answered.
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "11\ndesktop_mode\n{}"}});
  auto allowed = reply_to(p, "11");
  EXPECT_EQ(allowed.value("status", 0), 200);
  auto mode = Json::parse(allowed.value("body", ""), nullptr, false);
  EXPECT_FALSE(mode.value("localAvailable", true)) << allowed.dump();

  // From a frame of another origin inside the same page: refused, to the frame.
  p.run({{"do", "frame_message"}, {"frame", "pay"}, {"source", "https://evil.example/pay"},
         {"message", "12\ndesktop_mode\n{}"}});
  auto refused = reply_to(p, "12", /*frame=*/true);
  EXPECT_NE(refused.value("status", 200), 200);
  EXPECT_TRUE(Json::parse(refused.value("body", ""), nullptr, false).is_string()) << refused.dump();

  // The top-level document's source is read for every message: the same
  // page, now reporting another origin, is refused.
  p.run({{"do", "web_message"}, {"source", "https://evil.example/"}, {"message", "13\ndesktop_mode\n{}"}});
  EXPECT_NE(reply_to(p, "13").value("status", 200), 200);

  // The packed start page may call; an https page on 127.0.0.1 may not.
  p.run({{"do", "web_message"}, {"source", packed_start_page}, {"message", "14\ndesktop_mode\n{}"}});
  EXPECT_EQ(reply_to(p, "14").value("status", 0), 200);
  p.run({{"do", "web_message"}, {"source", "https://127.0.0.1:8443/"}, {"message", "15\ndesktop_mode\n{}"}});
  EXPECT_NE(reply_to(p, "15").value("status", 200), 200);

  // Arguments are checked before the command runs.
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "16\ntally_detect\n{\"port\": 70000}"}});
  EXPECT_NE(reply_to(p, "16").value("status", 200), 200);
  // A message that is not the bridge's is ignored.
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "hello"}});
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "{}"}, {"is_string", false}});
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "17\ndesktop_mode\n{}"}});
  reply_to(p, "17");
  EXPECT_EQ(p.calls("PostWebMessageAsJson").size(), 6u);
}

TEST(ZentavoExe, DropsTheReplyOfADocumentThatWasLeft) {
  Started started("old-document");
  Program& p = started.program;
  // A background command's reply comes after the page has moved on.
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "21\ntally_detect\n{}"},
         {"then_navigate", host + "/next"}});
  p.run({{"do", "web_message"}, {"source", host + "/next"}, {"message", "22\ndesktop_mode\n{}"}});
  reply_to(p, "22");
  // Both posted to the same document: an answer to 21 would have come first.
  std::this_thread::sleep_for(1s);
  for (const auto& post : p.calls("PostWebMessageAsJson")) {
    auto reply = Json::parse(post.value("json", "{}"), nullptr, false);
    EXPECT_NE(reply.value("zentavoReply", ""), "21") << post.dump();
  }
}

// The same for a frame that loads another document while its call is
// answered: the reply is for a page that is gone.
TEST(ZentavoExe, DropsTheReplyOfAFramesDocumentThatWasLeft) {
  Started started("old-frame-document");
  Program& p = started.program;
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  p.run({{"do", "frame_message"}, {"frame", "bills"}, {"source", host + "/frame/1"},
         {"message", "23\ntally_detect\n{}"}, {"then_frame_navigates", true}});
  p.run({{"do", "frame_message"}, {"frame", "bills"}, {"source", host + "/frame/2"},
         {"message", "24\ndesktop_mode\n{}"}});
  EXPECT_EQ(reply_to(p, "24", /*frame=*/true).value("status", 0), 200);
  // The background call's answer would come after the frame's new document.
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "25\ntally_detect\n{}"}});
  reply_to(p, "25");
  for (const auto& post : p.calls("Frame.PostWebMessageAsJson")) {
    auto reply = Json::parse(post.value("json", "{}"), nullptr, false);
    EXPECT_NE(reply.value("zentavoReply", ""), "23") << post.dump();
  }
}

// The page a reconnecting screen the shell opened will load again: its "to"
// value, decoded; empty for any other address.
std::string reconnect_target(const std::string& address) {
  const std::string prefix = "zentavo://app.invalid/reconnecting.html?to=";
  if (address.rfind(prefix, 0) != 0) return "";
  std::string out;
  const std::string coded = address.substr(prefix.size());
  for (std::size_t i = 0; i < coded.size(); ++i) {
    if (coded[i] == '+') {
      out += ' ';
    } else if (coded[i] == '%' && i + 2 < coded.size()) {
      out += static_cast<char>(std::stoi(coded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += coded[i];
    }
  }
  return out;
}

std::vector<std::string> reconnect_targets(Program& p) {
  std::vector<std::string> found;
  for (const auto& call : p.calls("Navigate"))
    if (auto to = reconnect_target(call.value("uri", "")); !to.empty()) found.push_back(to);
  return found;
}

// A page whose server cannot be reached gets the reconnecting screen, which
// loads it again by itself (its retry is the page's own script, which the
// double does not run: the Linux end-to-end case shows it). A load that ends
// otherwise keeps what the runtime shows: a navigation cancelled, a login or
// a certificate asked about, a server's own 4xx page (content, then
// IsSuccess FALSE).
TEST(ZentavoExe, ShowsTheReconnectingScreenWhenThePagesServerCannotBeReached) {
  Started started("reconnecting");
  Program& p = started.program;
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  const struct {
    const char* fail;
    bool error_page;
  } kept[] = {{"operation_canceled", true},
              {"valid_authentication_credentials_required", true},
              {"certificate_is_invalid", true},
              {"unknown", false}};
  int number = 0;
  for (const auto& c : kept)
    p.run({{"do", "navigate"}, {"url", host + "/kept/" + std::to_string(++number)}, {"fail", c.fail},
           {"error_page", c.error_page}});
  const char* unreachable[] = {"cannot_connect", "host_name_not_resolved", "server_unreachable", "timeout",
                               "disconnected", "connection_reset"};
  std::vector<std::string> expected;
  for (const char* fail : unreachable) {
    const std::string page = host + "/books?case=" + fail;
    expected.push_back(page);
    p.run({{"do", "navigate"}, {"url", page}, {"fail", fail}});
    p.wait_for([&](const Json& r) { return r.value("call", "") == "Navigate" && reconnect_target(r.value("uri", "")) == page; },
               std::string("the reconnecting screen for ") + fail);
  }
  // Reports come in order: a screen for a kept load would be among these.
  EXPECT_EQ(reconnect_targets(p), expected);
}

// A server that takes the connection and never answers: after the time-out
// the load is stopped and the reconnecting screen shown; its cancelled end is
// no second failure.
TEST(ZentavoExe, ShowsTheReconnectingScreenWhenThePagesServerNeverAnswers) {
  Started started("reconnecting-no-answer");
  Program& p = started.program;
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  const std::string page = host + "/silent";
  p.run({{"do", "navigate"}, {"url", page}, {"fail", "no_answer"}});
  p.wait_for([&](const Json& r) { return r.value("call", "") == "Navigate" && reconnect_target(r.value("uri", "")) == page; },
             "the reconnecting screen after the time-out");
  ASSERT_EQ(p.calls("Stop").size(), 1u);
  EXPECT_TRUE(p.calls("Stop").front().value("unanswered", false));
  // The reconnecting screen loads; a page that loads is no failure either.
  p.run({{"do", "navigate"}, {"url", host + "/answers"}});
  EXPECT_EQ(reconnect_targets(p), std::vector<std::string>{page});
}

// The main window's keys come through the controller's AcceleratorKeyPressed
// and never reach the page (Handled): F5 and Ctrl+R reload once however long
// held, Ctrl with plus, minus and 0 zoom through ZoomFactor, and the zoom is
// the next start's; Ctrl+Q closes the window as its close button does.
// Other keys are the page's. What a double cannot show: which keys the real
// runtime counts as accelerators, and that the page then sees none of them.
TEST(ZentavoExe, TakesItsOwnKeysAndKeepsTheZoomForTheNextStart) {
  auto zooms = [](Program& p) {
    std::vector<double> found;
    for (const auto& call : p.calls("Controller.put_ZoomFactor")) found.push_back(call.value("value", 0.0));
    return found;
  };
  fs::path app_data;
  {
    Program p("keys", Program::Loader::Double);
    p.start();
    p.connect();
    p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");
    EXPECT_FALSE(p.first_call("Settings.put_IsZoomControlEnabled").value("value", true));
    const struct {
      unsigned key;
      bool ctrl, shift, alt;
      const char* kind;
      bool repeat, handled;
    } presses[] = {
        {VK_F5, false, false, false, "down", false, true},       // reload
        {VK_F5, false, false, false, "down", true, true},        // held: no second
        {VK_F5, false, false, false, "up", false, true},
        {'R', true, false, false, "down", false, true},          // reload
        {VK_OEM_PLUS, true, false, false, "down", false, true},  // 1.1
        {VK_OEM_PLUS, true, true, false, "down", true, true},    // Ctrl+Shift+"=", held: 1.25
        {VK_ADD, true, false, false, "down", false, true},       // 1.5
        {VK_SUBTRACT, true, false, false, "down", false, true},  // 1.25
        {'0', true, false, false, "down", false, true},          // 1
        {VK_OEM_MINUS, true, false, false, "down", false, true}, // 0.9
        {VK_ADD, true, false, false, "down", false, true},       // 1
        {VK_ADD, true, false, false, "down", false, true},       // 1.1
        {VK_OEM_PLUS, true, false, false, "down", false, true},  // 1.25
        {VK_F5, false, false, true, "system_down", false, false},  // Alt+F5: the page's
        {'F', true, false, false, "down", false, false},         // Ctrl+F: the page's
        {'0', true, true, false, "down", false, false},          // Ctrl+Shift+0: the page's
        {'Q', true, true, false, "down", false, false},          // Ctrl+Shift+Q: the page's
    };
    for (const auto& c : presses) {
      auto done = p.run({{"do", "key"}, {"key", c.key}, {"ctrl", c.ctrl}, {"shift", c.shift}, {"alt", c.alt},
                         {"kind", c.kind}, {"repeat", c.repeat}});
      ASSERT_EQ(done.value("ctrl_seen", !c.ctrl), c.ctrl) << "the double could not hold Ctrl";
      EXPECT_EQ(done.value("handled", !c.handled), c.handled) << "key " << c.key << " " << c.kind;
    }
    EXPECT_EQ(p.calls("Reload").size(), 2u);
    EXPECT_EQ(zooms(p), (std::vector<double>{1.1, 1.25, 1.5, 1.25, 1.0, 0.9, 1.0, 1.1, 1.25}));
    EXPECT_EQ(p.run({{"do", "state"}}).value("zoom", 0.0), 1.25);
    // Written off the main thread; it is there once the program has ended.
    p.send({{"do", "key"}, {"key", 'Q'}, {"ctrl", true}});
    auto code = p.wait_for_exit();
    ASSERT_TRUE(code.has_value()) << "Ctrl+Q did not close the window";
    EXPECT_EQ(*code, 0u) << p.error_output();
    app_data = p.folder() / "app-data";
    EXPECT_EQ(read_text(app_data / "zoom"), "1.25");
  }
  // Moved, the folder keeps the access list the program gave it.
  Program again("keys-again", Program::Loader::Double);
  fs::rename(app_data, again.folder() / "app-data");
  again.start();
  again.connect();
  again.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); },
                 "the first page");
  EXPECT_EQ(zooms(again), std::vector<double>{1.25});
  again.close_and_expect_clean_end();
}

// On a screen smaller than the window's wished-for and least size (a
// 1024x600 netbook: scripts/test-windows runs this case again on such a
// screen, with ZV_TEST_SMALL_SCREEN set), the window opens within the work
// area and cannot be made larger than it by its minimum, so the bottom of
// every page can be seen.
TEST(ZentavoExe, FitsAScreenSmallerThanItsLeastSize) {
  if (std::getenv("ZV_TEST_SMALL_SCREEN") == nullptr)
    GTEST_SKIP() << "runs on a small screen only (scripts/test-windows gives it one)";
  Started started("small-screen");
  Program& p = started.program;
  HWND window = nullptr;
  ASSERT_TRUE(Program::eventually([&] {
    auto found = p.windows(L"ZentavoWindow");
    window = found.empty() ? nullptr : found.front();
    return window != nullptr;
  }));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  ASSERT_LT(work.bottom - work.top, 640) << "the screen is not small";
  auto within_work_area = [&](const char* when) {
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_LE(outer.right - outer.left, work.right - work.left) << when;
    EXPECT_LE(outer.bottom - outer.top, work.bottom - work.top) << when;
    return outer;
  };
  within_work_area("as it opened");
  // Asked for less than its least size, it keeps its least, which fits.
  SetWindowPos(window, nullptr, work.left, work.top, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT least = within_work_area("at its least size");
  EXPECT_GT(least.bottom - least.top, 200);
  EXPECT_GT(least.right - least.left, 300);
}

// render_document as the bridge sends it.
std::string render_call(const std::string& id, const Json& arguments) {
  return id + "\nrender_document\n" + arguments.dump();
}

std::string drawing_address(int number) {
  return "zentavo-drawing://document.invalid/.render-" + std::to_string(number) + ".html";
}

const Json a4_without_margins{{"PageWidth", 8.27},       {"PageHeight", 11.69},
                              {"MarginTop", 0.0},        {"MarginBottom", 0.0},
                              {"MarginLeft", 0.0},       {"MarginRight", 0.0},
                              {"ShouldPrintBackgrounds", true}, {"ShouldPrintHeaderAndFooter", false},
                              // The page size holds on paper only with a custom media size.
                              {"MediaSize", "custom"}};

// A document drawn to PDF: a hidden window of its own that is served the
// document under the drawing scheme, the print settings of the drawing rules,
// PrintToPdf into the document folder, and the very bytes the web view wrote
// back to the page; the window closed and no file left behind.
TEST(ZentavoExe, DrawsADocumentToPdfInAHiddenWindowOfItsOwn) {
  Started started("draw-pdf");
  Program& p = started.program;
  const std::string pdf = "%PDF-1.7\n% the test's own bytes \xE2\x82\xB9 \x01\x02\n%%EOF\n";
  p.run({{"do", "print_plan"}, {"pdf", pdf}});
  const std::string html = "<title>Bill 12</title><p>\xE2\x82\xB9 1,200 for Asha Stores</p>";
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", render_call("31", {{"html", html}, {"action", "pdf"}, {"name", "Bill 12"}})}});
  auto reply = reply_to(p, "31");
  EXPECT_EQ(reply.value("status", 0), 200) << reply.dump();
  EXPECT_EQ(reply.value("base64", ""), zv::base64_encode(pdf)) << reply.dump();

  // The document, from its own address, as UTF-8 and never cached.
  auto load = p.wait_for([](const Json& r) { return r.value("navigation", "") == drawing_address(1); },
                         "the drawing window's document");
  EXPECT_FALSE(load.value("cancelled", true));
  EXPECT_EQ(load.value("status", 0), 200);
  EXPECT_EQ(load.value("body", ""), html);
  EXPECT_NE(load.value("headers", "").find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(load.value("headers", "").find("Cache-Control: no-store"), std::string::npos);

  // Its scheme is registered beside the program's: an origin of its own,
  // neither secure nor the program's.
  auto environment = p.first_call("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environment["schemes"].size(), 2u);
  EXPECT_EQ(environment["schemes"][1], Json({{"name", "zentavo-drawing"}, {"secure", false}, {"authority", true}}));
  // The main window serves the packed pages, the drawing window its scheme.
  auto filters = p.calls("AddWebResourceRequestedFilter");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[1].value("uri", ""), "zentavo-drawing://document.invalid/*");

  // Hidden, no bridge and no messages, no dialogs; its one script answers
  // the document's own print request.
  auto visible = p.calls("Controller.put_IsVisible");
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_FALSE(visible[1].value("value", true));
  auto messages = p.calls("Settings.put_IsWebMessageEnabled");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FALSE(messages[1].value("value", true));
  auto dialogs = p.calls("Settings.put_AreDefaultScriptDialogsEnabled");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_FALSE(dialogs[1].value("value", true));
  auto scripts = p.calls("AddScriptToExecuteOnDocumentCreated");
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_NE(scripts[3].value("script", "").find("'print'"), std::string::npos) << scripts[3].dump();

  auto printed = p.first_call("PrintToPdf");
  EXPECT_EQ(printed["settings"], a4_without_margins);
  const fs::path target = wide(printed.value("path", ""));
  EXPECT_EQ(target.filename(), ".render-1.pdf");
  EXPECT_TRUE(p.calls("Print").empty());

  p.wait_for([](const Json& r) { return r.value("call", "") == "Controller.Close"; }, "the drawing window closed");
  EXPECT_EQ(p.run({{"do", "state"}}).value("views", 0), 1);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.parent_path() / ".render-1.html"));
}

// While a drawing is under way its window answers its own document and
// nothing else: not another drawing's, not the packed pages, not files; and
// the main window does not serve drawings.
TEST(ZentavoExe, ServesEachDrawingWindowItsOwnDocumentOnly) {
  Started started("draw-own-document");
  Program& p = started.program;
  p.run({{"do", "print_plan"}, {"hold", true}});
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", render_call("41", {{"html", "<p>Quotation 7</p>"}, {"action", "pdf"}})}});
  p.wait_for([](const Json& r) { return r.value("call", "") == "PrintToPdf"; }, "printing under way");

  struct Case {
    std::string url;
    int view;
    bool filtered;
    int status;
  };
  for (const Case& c : {Case{drawing_address(1), 1, true, 200}, Case{drawing_address(2), 1, true, 404},
                        Case{drawing_address(1) + "?again", 1, true, 404},
                        Case{"zentavo-drawing://document.invalid/", 1, true, 404},
                        Case{packed_start_page, 1, false, 0}, Case{"file:///C:/windows/win.ini", 1, false, 0},
                        Case{drawing_address(1), 0, false, 0}}) {
    auto done = p.run({{"do", "resource"}, {"view", c.view}, {"url", c.url}});
    EXPECT_EQ(done.value("filtered", !c.filtered), c.filtered) << c.url << " in view " << c.view;
    if (c.filtered) {
      EXPECT_EQ(done["response"].value("status", 0), c.status) << c.url;
      EXPECT_NE(done["response"].value("headers", "").find("no-store"), std::string::npos) << c.url;
    }
  }
  // The document cannot take its window to a local file.
  p.run({{"do", "navigate"}, {"view", 1}, {"url", "file:///C:/windows/win.ini"}});
  EXPECT_TRUE(p.wait_for([](const Json& r) { return r.value("navigation", "") == "file:///C:/windows/win.ini"; },
                         "the file navigation")
                  .value("cancelled", false));

  EXPECT_EQ(p.run({{"do", "finish_prints"}}).value("finished", 0), 1);
  EXPECT_EQ(reply_to(p, "41").value("status", 0), 200);
}

constexpr long e_fail = static_cast<long>(0x80004005L - 0x100000000L);
constexpr long e_abort = static_cast<long>(0x80004004L - 0x100000000L);
constexpr int print_succeeded = 0, printer_unavailable = 1, print_other_error = 2;

// One render_document call per case, with the double's print plan set
// first; the reply is checked against the case's failure (empty: answered).
struct DrawCase {
  std::string what;
  Json arguments;
  Json plan;
  std::string failure;
};

void run_draw_cases(Program& p, const std::vector<DrawCase>& cases,
                    const std::function<void(const DrawCase&)>& also = nullptr) {
  int id = 50;
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.what);
    Json plan = c.plan;
    plan["do"] = "print_plan";
    p.run(plan);
    Json arguments = c.arguments;
    arguments["html"] = "<p>" + c.what + "</p>";
    const std::string call = std::to_string(++id);
    p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", render_call(call, arguments)}});
    auto reply = reply_to(p, call);
    if (c.failure.empty()) {
      EXPECT_EQ(reply.value("status", 0), 200) << reply.dump();
    } else {
      EXPECT_NE(reply.value("status", 200), 200) << reply.dump();
      EXPECT_EQ(reply.value("body", ""), "\"" + c.failure + "\"") << reply.dump();
    }
    if (also) also(c);
  }
}

// How the end of PrintToPdf becomes the page's answer.
TEST(ZentavoExe, AnswersEachEndOfADrawingToPdf) {
  Started started("draw-pdf-outcomes");
  Program& p = started.program;
  const std::string not_drawn = "The document could not be drawn.";
  const std::vector<DrawCase> cases{
      {"written", {{"action", "pdf"}}, Json::object(), ""},
      {"not succeeded", {{"action", "pdf"}}, {{"succeeded", false}}, not_drawn},
      {"an error code", {{"action", "pdf"}}, {{"error", e_fail}}, not_drawn},
      {"not a PDF", {{"action", "pdf"}}, {{"pdf", "<html>"}}, "The document did not come out as a PDF."},
  };
  run_draw_cases(p, cases);
  // Each drawing had its own window, and each is closed.
  p.wait_for_calls("Controller.Close", cases.size());
  EXPECT_EQ(p.run({{"do", "state"}}).value("views", 0), 1);
}

// The spooler's default printer, as the program will find it.
std::optional<std::string> default_printer() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring name(size, L'\0');
  if (!GetDefaultPrinterW(name.data(), &size)) return std::nullopt;
  name.resize(size > 0 ? size - 1 : 0);
  return narrow(name);
}

// How the end of Print becomes the page's answer, and the printer named in
// the print settings: the one asked for, or the spooler's default. A name
// the spooler does not list is refused before any window is made.
TEST(ZentavoExe, AnswersEachEndOfAPrintOnPaper) {
  const auto printer = default_printer();
  if (!printer)
    GTEST_SKIP() << "no printer on the spooler (scripts/test-windows gives Wine one through a private CUPS server)";
  Started started("draw-paper-outcomes");
  Program& p = started.program;
  const std::string not_printed = "The printer did not take the document.";
  const std::vector<DrawCase> cases{
      {"named printer", {{"action", "print"}, {"printer", *printer}}, {{"status", print_succeeded}}, ""},
      {"default printer", {{"action", "print"}}, {{"status", print_succeeded}}, ""},
      {"empty name", {{"action", "print"}, {"printer", ""}}, {{"status", print_succeeded}}, ""},
      {"null name", {{"action", "print"}, {"printer", nullptr}}, {{"status", print_succeeded}}, ""},
      {"printer unavailable", {{"action", "print"}}, {{"status", printer_unavailable}}, not_printed},
      {"other error", {{"action", "print"}}, {{"status", print_other_error}}, not_printed},
      {"an error code", {{"action", "print"}}, {{"status", print_succeeded}, {"error", e_abort}}, not_printed},
  };
  std::size_t prints = 0;
  run_draw_cases(p, cases, [&](const DrawCase&) {
    auto made = p.calls("Print");
    ASSERT_EQ(made.size(), ++prints);
    Json settings = made.back()["settings"];
    EXPECT_EQ(settings.value("PrinterName", ""), *printer) << settings.dump();
    settings.erase("PrinterName");
    EXPECT_EQ(settings, a4_without_margins);
  });
  p.wait_for_calls("Controller.Close", cases.size());

  // Not installed: refused before any drawing.
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", render_call("70", {{"html", "<p>x</p>"}, {"action", "print"}, {"printer", "Missing printer"}})}});
  EXPECT_EQ(reply_to(p, "70").value("body", ""), "\"" + not_printed + "\"");
  EXPECT_EQ(p.calls("Print").size(), prints);
  EXPECT_EQ(p.calls("CreateCoreWebView2Controller").size(), 1 + cases.size());
}

// A second launch by the same user hands over to the running program, which
// brings its window back, and ends without making a web view of its own.
TEST(ZentavoExe, ASecondLaunchPresentsTheRunningWindowAndEnds) {
  Started started("single-instance-first");
  Program& first = started.program;
  const auto shown = first.windows();
  ASSERT_EQ(shown.size(), 1u);
  const HWND window = shown.front();
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(Program::eventually([&] { return IsIconic(window) != FALSE; }));

  Program second("single-instance-second", Program::Loader::Double);
  second.start();
  auto code = second.wait_for_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << second.error_output();
  EXPECT_FALSE(second.double_called());
  EXPECT_FALSE(fs::exists(second.folder() / "app-data" / "webview"));
  EXPECT_EQ(second.processes_left(), 0u);

  EXPECT_TRUE(Program::eventually([&] { return IsIconic(window) == FALSE; })) << "the window stayed minimized";
  EXPECT_EQ(first.processes_left(), 1u);

  // Moved, the window tells its web view (its dialogs and accessibility
  // follow the window).
  SetWindowPos(window, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  first.wait_for_calls("Controller.NotifyParentWindowPositionChanged", 1);
}

// A message dialog is the program's own over its main window; the test
// answers it as the shop owner would, and one still open at exit is closed
// with the program.
TEST(ZentavoExe, ShowsMessageDialogsThatTheOwnerAnswers) {
  Started started("dialogs");
  Program& p = started.program;
  const HWND main_window = p.windows().front();
  // No update server can be reached here: the check says so in a dialog.
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "81\ncheck_for_updates\n{}"}});
  EXPECT_EQ(reply_to(p, "81").value("status", 0), 200);
  std::vector<HWND> dialogs;
  ASSERT_TRUE(Program::eventually([&] { return !(dialogs = p.windows(L"#32770")).empty(); })) << p.error_output();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(GetWindow(dialogs[0], GW_OWNER), main_window);
  const std::string text = Program::all_text(dialogs[0]);
  EXPECT_NE(text.find("Check for Updates"), std::string::npos) << text;
  EXPECT_NE(text.find("Zentavo could not check for updates just now."), std::string::npos) << text;

  // Answered: the dialog goes, the program goes on and can ask again.
  PostMessageW(dialogs[0], WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(Program::eventually([&] { return p.windows(L"#32770").empty(); }));
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "82\ncheck_for_updates\n{}"}});
  ASSERT_TRUE(Program::eventually([&] { return !p.windows(L"#32770").empty(); }));

  // Closing the window with the dialog open ends the program all the same.
  p.send({{"do", "close_window"}});
  auto code = p.wait_for_exit();
  ASSERT_TRUE(code.has_value()) << "a dialog kept the program from ending";
  EXPECT_EQ(*code, 0u) << p.error_output();
  EXPECT_EQ(p.processes_left(), 0u);
}

// Downloads the page starts are the shell's (the runtime shows no download
// bar of its own): a PDF goes to the document folder, where drawings go, and
// replaces a file of that name; anything else stays where the runtime put it.
// What the program does with the finished file (opening it, showing it in
// Explorer) is the desktop's and not seen here.
TEST(ZentavoExe, TakesTheDownloadsThePageStarts) {
  Started started("downloads");
  Program& p = started.program;
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", render_call("91", {{"html", "<p>x</p>"}, {"action", "pdf"}})}});
  reply_to(p, "91");
  const fs::path documents = fs::path(wide(p.first_call("PrintToPdf").value("path", ""))).parent_path();

  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  const fs::path proposed = p.folder() / "Downloads";
  fs::create_directories(proposed);
  struct Case {
    std::string file;
    std::string end;
    std::string content;
    fs::path expected;
  };
  for (const Case& c : {Case{"Bill 12.pdf", "completed", "%PDF-1.4 first", documents / "Bill 12.pdf"},
                        Case{"Bill 12.pdf", "completed", "%PDF-1.4 second", documents / "Bill 12.pdf"},
                        Case{"STOCK.PDF", "interrupted", "", documents / "STOCK.PDF"},
                        Case{"report.csv", "interrupted", "", proposed / "report.csv"}}) {
    auto done = p.run({{"do", "download"}, {"url", host + "/files/" + c.file},
                       {"path", narrow((proposed / c.file).wstring())}, {"end", c.end}, {"content", c.content}});
    EXPECT_FALSE(done.value("cancelled", true)) << c.file;
    EXPECT_TRUE(done.value("handled", false)) << c.file;
    EXPECT_EQ(fs::path(wide(done.value("path", ""))), c.expected) << c.file;
    if (c.end == "completed") {
      EXPECT_EQ(read_text(c.expected), c.content);
    }
  }
  // The shell follows each download to its end.
  EXPECT_EQ(p.calls("Download.add_StateChanged").size(), 4u);
}

// Choosing the run mode writes it and starts the program again: the first
// ends cleanly, the one that follows is not taken for a second launch (the
// guard was let go first) and opens its window in the mode chosen.
TEST(ZentavoExe, RestartsInTheModeChosen) {
  Program p("restart", Program::Loader::Double);
  p.start();
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "95\nchoose_mode\n{\"mode\":\"cloud\"}"}});
  auto code = p.wait_for_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << p.error_output();
  EXPECT_EQ(read_text(p.folder() / "app-data" / "mode"), "cloud");

  p.reconnect();
  auto first = p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); },
                          "the first page after the restart");
  EXPECT_EQ(first.value("navigation", ""), hosted_url);
  EXPECT_EQ(p.processes_left(), 1u);
  // The program that followed ends as any other.
  p.send({{"do", "close_window"}});
  EXPECT_TRUE(Program::eventually([&] { return p.processes_left() == 0; })) << p.error_output();
}

// Waits for the page to be told that the shell let go of a channel.
void wait_for_channel_release(Program& p) {
  p.wait_for(
      [](const Json& r) {
        return r.value("call", "") == "ExecuteScript" &&
               r.value("script", "").find("__zentavoRelease") != std::string::npos;
      },
      "the channel let go");
}

// The messages of a channel's delivery script, in the order it holds them:
// the script hands the page one string, the JSON array of the batch (its
// escapes are JSON's own, so it reads as a JSON string).
Json delivered_messages(const std::string& script, int channel) {
  const std::string start = "(window.__zentavoDeliverAll, ";
  const auto open = script.find(start);
  if (open == std::string::npos || script.find("d(" + std::to_string(channel) + ", m)") == std::string::npos)
    return Json::array();
  const auto close = script.rfind(");");
  const Json literal = Json::parse(script.substr(open + start.size(), close - open - start.size()), nullptr, false);
  if (!literal.is_string()) return Json(Json::value_t::discarded);
  return Json::parse(literal.get<std::string>(), nullptr, false);
}

// A command's channel reaches the page in order, in batches of at most
// 64 KiB, and is let go after its last message: the import's events from the connector (a stand-in
// in the program's folder), then its end.
TEST(ZentavoExe, DeliversAChannelsMessagesInOrder) {
  Program p("channel", Program::Loader::Double);
  p.add_program_file(binary_dir() / "connector-double" / "Zentavo-Tally-Connector.exe",
                     fs::path("connector") / "Zentavo-Tally-Connector.exe");
  constexpr int events = 300;
  p.start({{"ZV_CONNECTOR_DOUBLE_EVENTS", std::to_string(events)}});
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");
  const Json arguments{{"onEvent", {{"__zentavoChannel", 5}}},
                       {"code", "AB12-CD"},
                       {"map", {{"1", "Asha Stores"}}},
                       {"server", "https://books.example.com/"}};
  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "96\ntally_import\n" + arguments.dump()}});
  EXPECT_EQ(reply_to(p, "96").value("status", 0), 200);
  wait_for_channel_release(p);

  Json messages = Json::array();
  int deliveries = 0;
  bool released = false, delivered_after_release = false;
  for (const auto& call : p.calls("ExecuteScript")) {
    const std::string script = call.value("script", "");
    if (script.find("__zentavoRelease") != std::string::npos) released = true;
    Json batch = delivered_messages(script, 5);
    if (batch.is_discarded() || batch.empty()) continue;
    ++deliveries;
    // A batch grows while it waits for the main loop, up to 64 KiB (the
    // message that reaches the limit is the last one in it).
    EXPECT_LE(batch.dump().size(), 64u * 1024 + 1024) << "delivery " << deliveries;
    delivered_after_release = delivered_after_release || released;
    for (auto& message : batch) messages.push_back(std::move(message));
  }
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(events) + 1) << "deliveries: " << deliveries;
  for (int i = 0; i < events; ++i) EXPECT_EQ(messages[i].value("n", 0), i + 1) << "message " << i;
  EXPECT_EQ(messages.back().value("event", ""), "exit") << messages.back().dump();
  // Nothing after the channel was let go.
  EXPECT_FALSE(delivered_after_release);

  p.close_and_expect_clean_end();
}

// What the real page scripts post, replayed: bridge.js and the Windows
// transport script ran in Node at build time (tests/page_side) for each call
// of its table, a page's every command, drawings with quotes, backslashes,
// control characters, a NUL, letters beyond ASCII and the largest document
// allowed, and a channel; those messages go to the program exactly as
// posted, each drawing's PDF is the double's, and what the program sends to
// the page (replies and scripts, in order) is kept for the page side's check
// (scripts/test-windows runs it after the tests), which takes it through
// the same scripts to what the page's caller gets.
TEST(ZentavoExe, AnswersWhatTheRealPageScriptsPost) {
  const fs::path folder = binary_dir() / "page-side";
  const fs::path answers = folder / "answers.json";
  std::error_code ignored;
  fs::remove(answers, ignored);
  const Json recorded = Json::parse(read_text(folder / "calls.json"), nullptr, false);
  ASSERT_TRUE(recorded.is_object()) << "no recording in " << folder << " (the build makes it with Node)";

  Program p("page-side", Program::Loader::Double);
  p.add_program_file(binary_dir() / "connector-double" / "Zentavo-Tally-Connector.exe",
                     fs::path("connector") / "Zentavo-Tally-Connector.exe");
  p.start({{"ZV_CONNECTOR_DOUBLE_EVENTS", "3"}});
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");

  std::size_t drawings = 0;
  for (const Json& call : recorded["calls"]) {
    const std::string name = call.value("name", "");
    SCOPED_TRACE(name);
    if (!call.contains("message")) continue;  // the bridge answered it itself
    const std::string message = call.value("message", "");
    const std::string id = message.substr(0, message.find('\n'));
    if (call.contains("pdf")) {
      auto bytes = zv::base64_decode(call.value("pdf", ""));
      ASSERT_TRUE(bytes.has_value());
      p.run({{"do", "print_plan"}, {"pdf", *bytes}});
    }
    p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", message}});
    const Json reply = reply_to(p, id);
    const Json& expect = call["expect"];
    if (expect.contains("error") || expect.value("type", "") == "error" ||
        expect.value("/value/status"_json_pointer, 200) != 200) {
      EXPECT_NE(reply.value("status", 200), 200) << reply.dump();
    } else {
      EXPECT_EQ(reply.value("status", 0), 200) << reply.dump().substr(0, 400);
    }
    if (expect.contains("bytes")) {
      EXPECT_EQ(reply.value("base64", ""), expect.value("bytes", "")) << reply.dump().substr(0, 400);
    }
    if (call.contains("html") || call.contains("html_bytes")) {
      // The drawing window was served the whole document, NULs and all.
      ++drawings;
      if (reply.value("status", 0) != 200) continue;
      const std::string address = drawing_address(static_cast<int>(drawings));
      auto load = p.wait_for([&](const Json& r) { return r.value("navigation", "") == address; }, address);
      EXPECT_EQ(load.value("bytes", 0u), call.value("html_bytes", 0u));
      if (call.contains("html")) {
        EXPECT_EQ(load.value("body", ""), call.value("html", ""));
      }
    }
    if (expect.contains("channel")) {
      wait_for_channel_release(p);
    }
  }

  // What reached the main window's page, in the order sent.
  Json to_page = Json::array();
  for (const auto& r : p.reports()) {
    const std::string made = r.value("call", "");
    if (r.value("source", "") != hosted_url) continue;
    if (made == "PostWebMessageAsJson") to_page.push_back({{"json", r.value("json", "")}});
    if (made == "ExecuteScript" && r.value("script", "").find("window.__zentavo") != std::string::npos)
      to_page.push_back({{"script", r.value("script", "")}});
  }
  std::ofstream(answers, std::ios::binary) << Json{{"to_page", to_page}}.dump();

  p.close_and_expect_clean_end();
}

// Each end of the runtime's processes as WebView2.idl names it: a busy page
// ("raised every few seconds until the renderer process has become
// responsive again") and a frame's process are left alone, the page's own
// process brings the page back, and the browser process's end ("The app has
// to recreate a new WebView to recover") brings a new environment and web
// view on the page that was shown, which later drawings use too; at most
// three times a minute, then the program ends rather than loop.
TEST(ZentavoExe, ComesBackFromEachEndOfTheWebViewsProcesses) {
  Program p("process-ends", Program::Loader::Double);
  p.start();
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");
  const std::string host = hosted_url.substr(0, hosted_url.find('/', 8));
  const std::string bill_page = host + "/invoices/12";
  p.run({{"do", "navigate"}, {"url", bill_page}, {"user", true}});

  for (const char* kind : {"unresponsive", "unresponsive", "frame_render_exited", "gpu_exited", "utility_exited"})
    EXPECT_EQ(p.run({{"do", "process_failed"}, {"kind", kind}}).value("views", 0), 1) << kind;
  // The shell has had its turn at each (a call made after them is answered).
  p.run({{"do", "web_message"}, {"source", bill_page}, {"message", "301\ndesktop_mode\n{}"}});
  reply_to(p, "301");
  EXPECT_TRUE(p.calls("Reload").empty()) << "a busy page or a frame's process was taken for a crash";

  p.run({{"do", "process_failed"}, {"kind", "render_exited"}});
  p.wait_for_calls("Reload", 1);

  auto new_page_after = [&](int environments) {
    p.wait_for_calls("CreateCoreWebView2EnvironmentWithOptions", static_cast<std::size_t>(environments));
    p.wait_for(
        [&](const Json& r) {
          return r.value("call", "") == "CreateCoreWebView2Controller" && r.value("environment", 0) == environments;
        },
        "a web view of the new environment");
    p.wait_for(
        [&](const Json& r) {
          return r.value("call", "") == "Navigate" && r.value("environment", 0) == environments &&
                 r.value("uri", "") == bill_page;
        },
        "the page that was shown, in the new web view");
  };
  p.run({{"do", "process_failed"}, {"kind", "browser_exited"}});
  new_page_after(2);
  // The new page is answered, and a drawing uses the new environment.
  // Loaded three times: by the user, by the reload, in the new web view.
  p.wait_for_count([&](const Json& r) { return r.value("navigation", "") == bill_page && !r.value("cancelled", true); },
                   3, "the page loaded again");
  EXPECT_EQ(p.run({{"do", "state"}}).value("environment", 0), 2);
  p.run({{"do", "web_message"}, {"source", bill_page},
         {"message", render_call("302", {{"html", "<p>after</p>"}, {"action", "pdf"}})}});
  EXPECT_EQ(reply_to(p, "302").value("status", 0), 200);
  EXPECT_EQ(p.calls("CreateCoreWebView2Controller").back().value("environment", 0), 2);

  // Twice more within the minute: made again each time; the fourth ends it.
  p.run({{"do", "process_failed"}, {"kind", "browser_exited"}});
  new_page_after(3);
  p.run({{"do", "process_failed"}, {"kind", "browser_exited"}});
  new_page_after(4);
  p.run({{"do", "process_failed"}, {"kind", "browser_exited"}});
  auto code = p.wait_for_exit();
  ASSERT_TRUE(code.has_value()) << "the program kept a dead window open";
  EXPECT_EQ(p.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 4u);
  EXPECT_NE(p.error_output().find("could not be started again"), std::string::npos) << p.error_output();
}

// A web view whose creation fails once (not with ERROR_INVALID_STATE) is
// asked for again from a new environment, as WebView2.idl recommends, and
// the first page shows.
TEST(ZentavoExe, AsksAgainForAWebViewThatCouldNotBeMade) {
  Program p("web-view-again", Program::Loader::Double);
  p.start({{"ZV_WEBVIEW2_DOUBLE_CONTROLLER_FAILS", "0x80004005:1"}});
  p.connect();
  auto first = p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); },
                          "the first page");
  EXPECT_EQ(first.value("navigation", ""), hosted_url);
  EXPECT_EQ(p.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 2u);
  EXPECT_EQ(p.calls("CreateCoreWebView2Controller").size(), 2u);
  p.close_and_expect_clean_end();
}

// A script added for every document is "ready to run" only once its
// completion handler has run (WebView2.idl): on a slow first start the
// runtime answers late, and a page loaded before then would have no bridge.
// The main window's first page and a drawing window's document wait for
// theirs.
TEST(ZentavoExe, LoadsEachWindowsFirstPageOnlyOnceItsScriptsAreReady) {
  Program p("slow-scripts", Program::Loader::Double);
  p.start({{"ZV_WEBVIEW2_DOUBLE_HOLD_SCRIPTS", "1"}});
  p.connect();
  p.wait_for_calls("AddScriptToExecuteOnDocumentCreated", 3);
  p.run({{"do", "state"}});  // the shell has had its turn
  EXPECT_TRUE(p.calls("Navigate").empty()) << "navigated before its scripts were ready";
  EXPECT_EQ(p.run({{"do", "release_scripts"}}).value("released", 0), 3);
  auto first = p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); },
                          "the first page");
  EXPECT_EQ(first.value("navigation", ""), hosted_url);
  EXPECT_EQ(first.value("scripts_ready", 0), 3) << first.dump();

  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", render_call("401", {{"html", "<p>Bill 7</p>"}, {"action", "pdf"}})}});
  p.wait_for_calls("AddScriptToExecuteOnDocumentCreated", 4);
  p.run({{"do", "state"}});
  EXPECT_EQ(p.calls("Navigate").size(), 1u) << "the drawing was loaded before its script was ready";
  EXPECT_EQ(p.run({{"do", "release_scripts"}}).value("released", 0), 1);
  EXPECT_EQ(reply_to(p, "401").value("status", 0), 200);
  auto drawn = p.wait_for([](const Json& r) { return r.value("navigation", "") == drawing_address(1); },
                          "the drawing's document");
  EXPECT_EQ(drawn.value("scripts_ready", 0), 1) << drawn.dump();

  p.close_and_expect_clean_end();
}

// The Tally stand-in (built for Windows beside these tests) on a free
// loopback port, ended with the case.
class TallyStandin {
 public:
  TallyStandin() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    PROCESS_INFORMATION info{};
    const std::wstring program = (binary_dir() / "tally-standin" / "tally-standin.exe").wstring();
    std::wstring command_line = L"\"" + program + L"\" --port 0";
    const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info);
    CloseHandle(write_end);
    if (started) {
      AssignProcessToJobObject(job_.get(), info.hProcess);
      ResumeThread(info.hThread);
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      // "tally stand-in listening on 127.0.0.1:P"; the pipe ends if it cannot listen.
      std::string line;
      char c = 0;
      DWORD got = 0;
      while (line.find('\n') == std::string::npos && ReadFile(read_end, &c, 1, &got, nullptr) && got == 1) line += c;
      const auto colon = line.rfind(':');
      if (colon != std::string::npos) port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
    }
    CloseHandle(read_end);
  }
  ~TallyStandin() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
      CloseHandle(process_);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  Job job_;
  HANDLE process_ = nullptr;
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on (it was free a moment ago).
std::uint16_t closed_port() {
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  return ntohs(address.sin_port);
}

// Starts the program as an installation has it with the bundled connector
// (the Windows build's own) beside it, and waits for its first page.
void start_with_bundled_connector(Program& p) {
  p.add_program_file(binary_dir() / "stage" / "connector" / "Zentavo-Tally-Connector.exe",
                     fs::path("connector") / "Zentavo-Tally-Connector.exe");
  p.start();
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation") && !r.value("cancelled", true); }, "the first page");
}

// tally_detect through the window: the bundled connector as an installation
// has it beside zentavo.exe (in a folder whose name holds a space and a quote
// mark) reads the stand-in; a port where nothing listens is "not running",
// without the connector. Nothing is left running at the end.
TEST(ZentavoExe, ReadsTallyThroughTheConnectorBesideIt) {
  TallyStandin tally;
  ASSERT_NE(tally.port(), 0) << "the Tally stand-in did not start";
  Program p("tally's detect", Program::Loader::Double);
  start_with_bundled_connector(p);

  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", "101\ntally_detect\n" + Json{{"port", tally.port()}}.dump()}});
  auto found = reply_to(p, "101");
  EXPECT_EQ(found.value("status", 0), 200) << found.dump();
  const Json companies = Json::array({{{"name", "Sharma General Store"}}, {{"name", "Sharma Textiles <Branch>"}}});
  EXPECT_EQ(Json::parse(found.value("body", "null")),
            (Json{{"ok", true}, {"port", tally.port()}, {"companies", companies}}))
      << found.dump();

  const std::uint16_t nothing = closed_port();
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", "102\ntally_detect\n" + Json{{"port", nothing}}.dump()}});
  EXPECT_EQ(Json::parse(reply_to(p, "102").value("body", "null")),
            (Json{{"ok", false}, {"reason", "tally-not-running"}, {"port", nothing}}));

  p.close_and_expect_clean_end();
  EXPECT_EQ(p.processes_left(), 0u);
}

// What the engine's sync side answers a connector: two bills wait until the
// connector reports them sent, for the key the case gave.
class SyncServer {
 public:
  explicit SyncServer(std::string key) : key_(std::move(key)) {
    server_.Post("/api/tally/sync/pending", [this](const httplib::Request& request, httplib::Response& response) {
      if (Json::parse(request.body, nullptr, false).value("token", "") != key_) {
        response.status = 401;
        return;
      }
      std::lock_guard lock(mutex_);
      const Json bills = sent_.empty() ? Json::parse(R"([{"number":1,"date":"20240601","party":"Cash","amount":"95.00"},
                                                          {"number":2,"date":"20240601","party":"Cash","amount":"40.00"}])")
                                       : Json::array();
      response.set_content(Json{{"company", "Sharma General Store"}, {"bills", bills}}.dump(), "application/json");
    });
    server_.Post("/api/tally/sync/sent", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      sent_.push_back(Json::parse(request.body, nullptr, false).value("numbers", Json()));
      response.set_content(R"({"ok":true})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) Sleep(10);
  }
  ~SyncServer() {
    server_.stop();
    thread_.join();
  }
  std::string api() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }
  std::vector<Json> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::string key_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Json> sent_;
};

// The background sync through the window: tally_sync_start keeps its
// settings (the key only in the user's protected form) and runs the
// connector beside zentavo.exe, its key in its environment; the bills reach
// the stand-in and tally_sync_status shows them sent. Closing the window
// ends the connector with the program.
TEST(ZentavoExe, SyncsBillsToTallyThroughTheConnectorBesideIt) {
  TallyStandin tally;
  ASSERT_NE(tally.port(), 0) << "the Tally stand-in did not start";
  const std::string key = std::string(zv::build::sync_token_prefix) + "ShopKey42";
  SyncServer books(key);
  Program p("tally-sync", Program::Loader::Double);
  start_with_bundled_connector(p);

  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", "121\ntally_sync_start\n" + Json{{"token", key}, {"server", books.api()}, {"port", tally.port()}}.dump()}});
  auto started = reply_to(p, "121");
  EXPECT_EQ(started.value("status", 0), 200) << started.dump();

  Json status = Json::object();
  auto has = [&](const char* event) {
    if (!status.is_object() || !status["recent"].is_array()) return false;
    for (const auto& e : status["recent"])
      if (e.is_object() && e.value("event", "") == event) return true;
    return false;
  };
  for (int i = 0; i < 60 && !(has("sent") && has("idle")); ++i) {
    const std::string id = std::to_string(200 + i);
    p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", id + "\ntally_sync_status\n{}"}});
    auto reply = reply_to(p, id);
    status = Json::parse(reply.value("body", "null"), nullptr, false);
    ASSERT_TRUE(status.is_object()) << reply.dump();
    if (!(has("sent") && has("idle"))) Sleep(250);
  }
  EXPECT_TRUE(has("sent") && has("idle")) << status.dump();
  EXPECT_EQ(status["configured"], true) << status.dump();
  ASSERT_EQ(books.sent().size(), 1u);
  EXPECT_EQ(books.sent()[0], (Json{1, 2}));
  const std::string settings = read_text(p.folder() / "app-data" / "tally-sync.json");
  EXPECT_NE(settings.find(books.api()), std::string::npos) << settings;
  EXPECT_EQ(settings.find("ShopKey42"), std::string::npos) << "the key is kept in the clear";

  p.close_and_expect_clean_end();
  EXPECT_TRUE(Program::eventually([&] { return p.processes_left() == 0; })) << "the sync connector outlived the program";
}

// list_printers and print_raw through the window, to the printer Wine's
// spooler has from the private CUPS server of scripts/test-windows, whose
// queue writes each job's bytes into a file of ZV_TEST_SPOOL_OUT.
TEST(ZentavoExe, PrintsAReceiptOnTheSpoolersPrinter) {
  const auto printer = default_printer();
  const char* out = std::getenv("ZV_TEST_SPOOL_OUT");
  if (!printer || out == nullptr)
    GTEST_SKIP() << "no printer with a known output folder (scripts/test-windows gives Wine one)";
  const fs::path folder = std::string("Z:") + out;
  auto jobs = [&] {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
      if (entry.path().extension() == ".bin") files.push_back(entry.path());
    return files;
  };
  Started started("print-raw");
  Program& p = started.program;

  p.run({{"do", "web_message"}, {"source", hosted_url}, {"message", "111\nlist_printers\n{}"}});
  const Json listed = Json::parse(reply_to(p, "111").value("body", "null"));
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  bool marked = false;
  for (const auto& entry : listed) marked = marked || (entry["name"] == *printer && entry["is_default"] == true);
  EXPECT_TRUE(marked) << listed.dump();

  const auto before = jobs();
  const std::string receipt("\x1b@Total 95.00\r\n\x00\xff\x1dV\x01", 20);
  Json data = Json::array();
  for (unsigned char c : receipt) data.push_back(c);
  p.run({{"do", "web_message"}, {"source", hosted_url},
         {"message", "112\nprint_raw\n" + Json{{"data", data}, {"jobName", "Bill 12"}}.dump()}});
  auto printed = reply_to(p, "112");
  EXPECT_EQ(printed.value("status", 0), 200) << printed.dump();
  EXPECT_EQ(printed.value("body", ""), "null");
  bool landed = false;
  for (int i = 0; i < 400 && !landed; ++i) {
    for (const auto& file : jobs())
      landed = landed || (std::find(before.begin(), before.end(), file) == before.end() && read_text(file) == receipt);
    if (!landed) Sleep(50);
  }
  EXPECT_TRUE(landed) << "no new job in " << folder << " holds the receipt's bytes";
}

TEST(ZentavoExe, ClosingTheWindowRunsTheExitAndEndsCleanly) {
  Program p("exit", Program::Loader::Double);
  p.start();
  p.connect();
  p.wait_for([](const Json& r) { return r.contains("navigation"); }, "the first page");
  p.close_and_expect_clean_end();
  EXPECT_FALSE(p.calls("Controller.Close").empty());
  EXPECT_EQ(p.processes_left(), 0u);
}

// Without a WebView2 Runtime, or with one older than the SDK's interfaces
// need, the shop owner is told what is missing and where to get it, in one
// dialog; nothing else starts and the program ends with a failure. A later
// start failure (the runtime refuses to make the environment) is shown in
// one dialog too: a window program's error output reaches no one.
TEST(ZentavoExe, ShowsEachStartFailureInOneDialogAndEnds) {
  struct Case {
    std::string name;
    Program::Loader loader;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> shown;
    bool web_data;  // the web view's data folder was made
  };
  const std::string get = "go.microsoft.com";
  const Case cases[] = {
      {"no-loader", Program::Loader::None, {}, {"WebView2 Runtime", get}, false},
      {"no-runtime", Program::Loader::DoubleWithoutRuntime, {}, {"WebView2 Runtime", get}, false},
      {"old-runtime", Program::Loader::Double, {{"ZV_WEBVIEW2_DOUBLE_RUNTIME_VERSION", "109.0.1518.78"}},
       {"newer Microsoft Edge WebView2 Runtime", "109.0.1518.78", "131.0.2903.40", get}, false},
      {"old-beta-runtime", Program::Loader::Double, {{"ZV_WEBVIEW2_DOUBLE_RUNTIME_VERSION", "131.0.2903.9 beta"}},
       {"newer Microsoft Edge WebView2 Runtime", "131.0.2903.9;", get}, false},
      // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
      {"environment-refused", Program::Loader::Double, {{"ZV_WEBVIEW2_DOUBLE_ENVIRONMENT_FAILS", "0x8007139F"}},
       {"Zentavo failed to start: the web view could not be started"}, true},
      // The one error not to retry a web view's creation on.
      {"web-view-refused", Program::Loader::Double, {{"ZV_WEBVIEW2_DOUBLE_CONTROLLER_FAILS", "0x8007139F"}},
       {"Zentavo failed to start: the web view could not be created"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(c.name, c.loader);
    p.start(c.environment);
    // The dialog (a task dialog's class), not the main window that may
    // show for a moment before its web view fails.
    std::optional<std::pair<HWND, std::string>> dialog;
    for (int i = 0; i < 300 && !dialog; ++i) {
      if (auto dialogs = p.windows(L"#32770"); !dialogs.empty())
        dialog = std::make_pair(dialogs.front(), Program::all_text(dialogs.front()));
      else
        Sleep(100);
    }
    ASSERT_TRUE(dialog.has_value()) << p.error_output();
    for (const auto& text : c.shown) EXPECT_NE(dialog->second.find(text), std::string::npos) << dialog->second;
    EXPECT_EQ(p.windows().size(), 1u) << "one dialog";
    PostMessageW(dialog->first, WM_CLOSE, 0, 0);
    auto code = p.wait_for_exit();
    ASSERT_TRUE(code.has_value()) << "a second dialog followed the first";
    EXPECT_NE(*code, 0u);
    EXPECT_NE(p.error_output().find("Zentavo failed to start"), std::string::npos) << p.error_output();
    EXPECT_EQ(p.processes_left(), 0u);
    // Nothing else was set up: no local runtime (and no web view data
    // before the runtime was found).
    EXPECT_EQ(fs::exists(p.folder() / "app-data" / "webview"), c.web_data);
    EXPECT_FALSE(fs::exists(p.folder() / "app-data" / "local"));
  }
}

}  // namespace
