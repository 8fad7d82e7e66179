// A stand-in for MariaDB for Windows and for the engine, in the local
// runtime's tests under Wine (MariaDB for Windows cannot be had here). One
// program, copied under the names it stands for; what it does follows from
// its own file name:
//   mariadb-install-db.exe  --defaults-file=F --datadir=D: makes D\mysql and
//                           keeps the root password it read from F's
//                           [mysql_install_db] group (or from --password)
//   mariadbd.exe            --defaults-file=F: reads port, datadir, pid-file
//                           and log-error from F, refuses a folder without
//                           "mysql", listens on 127.0.0.1:port, writes its pid
//                           file and answers the tools below
//   mariadb-admin.exe       ... --port=P ... shutdown: asks the server on P
//                           to shut down with MYSQL_PWD
//   mariadb.exe             ... --port=P ...: sends its standard input (the
//                           first-start script) with MYSQL_PWD; the server
//                           keeps it and takes root's new password from it
//   zentavo-engine.exe      listens on PORT until it is ended
// The wire between them is one line, "<command> <password>", then for "sql"
// the script; the server answers "ok" or "denied".
//
// Environment switches (inherited from the test):
//   ZV_FIXTURE_LOG          a file each program appends one line to: its name
//                           and its arguments, tab-separated
//   ZV_FIXTURE_INSTALL      "fail": the set-up tool ends with code 1;
//                           "hang": it writes install-tool.pid beside the
//                           folder it makes and never ends
//   ZV_FIXTURE_SERVER       "crash": ends with code 3 before it listens;
//                           "hang": never listens; "deaf": listens but
//                           answers nothing
//
// What a stand-in cannot show: MariaDB's own working (its files, its
// recovery, how long its shutdown takes) and whether MariaDB for Windows
// reads its options exactly so; the program's side (names, arguments, files,
// waits, jobs) is what these tests check.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void append_line(const fs::path& file, const std::string& line) {
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(handle);
}

void write_stream(DWORD which, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string unquoted(std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  while (!value.empty() && value.front() == '"') value.erase(value.begin());
  while (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

// key=value lines of one [group] of an options file.
std::optional<std::string> option(const std::string& text, const std::string& group,
                                  const std::string& key) {
  std::istringstream lines(text);
  std::string line, current;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      current = line;
      continue;
    }
    if (current == "[" + group + "]" && line.starts_with(key + "="))
      return unquoted(line.substr(key.size() + 1));
  }
  return std::nullopt;
}

std::optional<std::string> argument(const std::vector<std::string>& arguments, const std::string& prefix) {
  for (const auto& a : arguments)
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  return std::nullopt;
}

struct Socket {
  SOCKET s = INVALID_SOCKET;
  Socket() = default;
  Socket(Socket&& other) noexcept : s(other.s) { other.s = INVALID_SOCKET; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

bool send_all(SOCKET s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side (or, with line_only, up to a line feed).
std::string receive(SOCKET s, bool line_only) {
  std::string text;
  char c[4096];
  for (;;) {
    const int n = recv(s, c, line_only ? 1 : static_cast<int>(sizeof c), 0);
    if (n <= 0) return text;
    text.append(c, static_cast<std::size_t>(n));
    if (line_only && text.back() == '\n') return text;
  }
}

std::optional<Socket> connect_to(const std::string& port) {
  Socket sock;
  sock.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port.empty() || connect(sock.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  return sock;
}

std::optional<Socket> listen_on(int port) {
  Socket sock;
  sock.s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL exclusive = TRUE;
  setsockopt(sock.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(sock.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(sock.s, 16) != 0)
    return std::nullopt;
  return sock;
}

int install_db(const std::vector<std::string>& arguments) {
  std::string password;
  if (auto file = argument(arguments, "--defaults-file="))
    password = option(read_file(*file), "mysql_install_db", "password").value_or("");
  if (auto given = argument(arguments, "--password=")) password = *given;
  const auto datadir = argument(arguments, "--datadir=");
  if (!datadir) {
    write_stream(STD_ERROR_HANDLE, "fixture install: no --datadir\n");
    return 2;
  }
  if (env("ZV_FIXTURE_INSTALL") == "fail") {
    write_stream(STD_ERROR_HANDLE, "fixture install: failed as the test asked\n");
    return 1;
  }
  if (env("ZV_FIXTURE_INSTALL") == "hang") {
    // Half a database, then no end: the test ends the program around it.
    std::error_code made;
    fs::create_directories(fs::path(*datadir) / "half", made);
    std::ofstream(fs::path(*datadir).parent_path() / "install-tool.pid", std::ios::binary)
        << GetCurrentProcessId();
    Sleep(600'000);
    return 0;
  }
  std::error_code error;
  fs::create_directories(fs::path(*datadir) / "mysql", error);
  if (error) return 1;
  std::ofstream(fs::path(*datadir) / "mysql" / "root.pw", std::ios::binary) << password;
  write_stream(STD_OUTPUT_HANDLE, "fixture install: made " + *datadir + "\n");
  return 0;
}

int server(const std::vector<std::string>& arguments) {
  const auto defaults = argument(arguments, "--defaults-file=");
  if (!defaults || arguments.empty() || !arguments.front().starts_with("--defaults-file=")) return 2;
  const std::string cnf = read_file(*defaults);
  const auto port = option(cnf, "mariadbd", "port");
  const auto datadir = option(cnf, "mariadbd", "datadir");
  const auto pid_file = option(cnf, "mariadbd", "pid-file");
  const auto log = option(cnf, "mariadbd", "log-error");
  if (!port || !datadir || !pid_file || !log) return 2;
  const std::string mode = env("ZV_FIXTURE_SERVER");
  append_line(*log, "[Note] fixture server starting on port " + *port);
  if (mode == "crash") return 3;
  if (mode == "hang") {
    Sleep(600'000);
    return 0;
  }
  const fs::path accounts = fs::path(*datadir) / "mysql";
  if (!fs::exists(accounts)) {
    append_line(*log, "[ERROR] no database in " + *datadir);
    return 1;
  }
  auto listener = listen_on(std::atoi(port->c_str()));
  if (!listener) {
    append_line(*log, "[ERROR] cannot listen on port " + *port);
    return 1;
  }
  std::ofstream(*pid_file, std::ios::binary) << GetCurrentProcessId() << "\n";
  for (;;) {
    Socket peer;
    peer.s = accept(listener->s, nullptr, nullptr);
    if (peer.s == INVALID_SOCKET) continue;
    std::string line = receive(peer.s, true);
    if (line.empty()) continue;  // a readiness probe
    if (mode == "deaf") {
      receive(peer.s, false);
      continue;
    }
    line.pop_back();
    const auto blank = line.find(' ');
    const std::string command = line.substr(0, blank);
    const std::string password = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (password != read_file(accounts / "root.pw")) {
      send_all(peer.s, "denied\n");
      continue;
    }
    if (command == "shutdown") {
      send_all(peer.s, "ok\n");
      closesocket(peer.s);
      peer.s = INVALID_SOCKET;
      DeleteFileW(fs::path(*pid_file).c_str());
      append_line(*log, "[Note] fixture server shut down");
      return 0;
    }
    if (command == "sql") {
      const std::string script = receive(peer.s, false);
      append_line(accounts / "setup.sql", script);
      const std::string marker = "ALTER USER 'root'@'localhost' IDENTIFIED BY '";
      if (const auto at = script.find(marker); at != std::string::npos) {
        const auto from = at + marker.size();
        std::ofstream(accounts / "root.pw", std::ios::binary)
            << script.substr(from, script.find('\'', from) - from);
      }
      send_all(peer.s, "ok\n");
    }
  }
}

// mariadb-admin.exe and mariadb.exe: one request to the server on --port.
int client(const std::vector<std::string>& arguments, bool shutdown) {
  if (arguments.empty() || arguments.front() != "--no-defaults") return 2;
  auto sock = connect_to(argument(arguments, "--port=").value_or(""));
  if (!sock) {
    write_stream(STD_ERROR_HANDLE, "fixture client: cannot connect\n");
    return 1;
  }
  std::string request = std::string(shutdown ? "shutdown" : "sql") + " " + env("MYSQL_PWD") + "\n";
  if (!shutdown) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
      request.append(buffer, n);
  }
  if (!send_all(sock->s, request)) return 1;
  ::shutdown(sock->s, SD_SEND);
  if (receive(sock->s, true) == "ok\n") return 0;
  write_stream(STD_ERROR_HANDLE, "ERROR 1045 (28000): Access denied for user 'root'\n");
  return 1;
}

int engine() {
  auto listener = listen_on(std::atoi(env("PORT").c_str()));
  if (!listener) return 1;
  write_stream(STD_OUTPUT_HANDLE, "fixture engine: listening\n");
  for (;;) {
    Socket peer;
    peer.s = accept(listener->s, nullptr, nullptr);
  }
}

}  // namespace

int main() {
  WSADATA winsock;
  WSAStartup(MAKEWORD(2, 2), &winsock);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::string name = utf8(fs::path(own).stem().wstring());
  std::vector<std::string> arguments;
  std::string line = name;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(utf8(argv[i]));
    line += "\t" + arguments.back();
  }
  if (const std::string log = env("ZV_FIXTURE_LOG"); !log.empty())
    append_line(fs::path(log), line + (env("MYSQL_PWD").empty() ? "" : "\t(MYSQL_PWD set)"));
  if (name == "mariadb-install-db") return install_db(arguments);
  if (name == "mariadbd") return server(arguments);
  if (name == "mariadb-admin") return client(arguments, true);
  if (name == "mariadb") return client(arguments, false);
  if (name == "zentavo-engine") return engine();
  return 90;
}
