// The spooler client against the system's print spooler: the list, the
// default, a raw job, and the refusals for a printer that does not exist.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/spooler/spooler.hpp"

namespace zv::spooler {
namespace {

TEST(WindowsSpooler, ListAndDefaultAgree) {
  auto spooler = system_spooler();
  const auto printers = spooler->printers();
  const auto default_name = spooler->default_printer();
  if (default_name) {
    auto found = spooler->find(*default_name);
    ASSERT_TRUE(found) << *default_name;
    EXPECT_EQ(found->name, *default_name);
  }
  for (const auto& printer : printers) {
    EXPECT_FALSE(printer.name.empty());
    auto found = spooler->find(printer.name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, printer.name);
  }
}

TEST(WindowsSpooler, UnknownPrinterIsNotFoundAndGetsNoJob) {
  auto spooler = system_spooler();
  EXPECT_FALSE(spooler->find("Zentavo No Such Printer"));
  const std::vector<std::uint8_t> bytes = {'h', 'i', '\n'};
  auto sent = spooler->submit_raw({"Zentavo No Such Printer", "receipt", bytes});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(),
            "Could not open the printer \"Zentavo No Such Printer\": there is no such printer");
}

// Names are exact: the same name in other letter case is another printer.
TEST(WindowsSpooler, NamesAreMatchedExactly) {
  auto spooler = system_spooler();
  const auto printers = spooler->printers();
  if (printers.empty()) GTEST_SKIP() << "the spooler lists no printer here";
  std::string other_case = printers.front().name;
  for (char& c : other_case) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (other_case == printers.front().name) GTEST_SKIP() << "the printer's name has no letters";
  bool listed = false;
  for (const auto& p : printers) listed = listed || p.name == other_case;
  if (!listed) {
    EXPECT_FALSE(spooler->find(other_case));
  }
}

// With no default printer set for the user, there is none (not the first
// printer listed, not an error). Windows keeps the user's default in the
// "Device" value of this key; it is put back as it was.
TEST(WindowsSpooler, NoDefaultPrinterIsNone) {
  const wchar_t* key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
  HKEY windows = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &windows),
            ERROR_SUCCESS);
  std::wstring saved(1024, L'\0');
  DWORD size = static_cast<DWORD>(saved.size() * sizeof(wchar_t));
  DWORD type = 0;
  const bool had = RegQueryValueExW(windows, L"Device", nullptr, &type,
                                    reinterpret_cast<BYTE*>(saved.data()), &size) == ERROR_SUCCESS;
  RegDeleteValueW(windows, L"Device");
  auto spooler = system_spooler();
  const auto default_name = spooler->default_printer();
  if (had)
    RegSetValueExW(windows, L"Device", 0, type, reinterpret_cast<const BYTE*>(saved.data()), size);
  RegCloseKey(windows);
  EXPECT_FALSE(default_name) << *default_name;
  if (had) {
    EXPECT_TRUE(system_spooler()->default_printer());
  }
}

// scripts/test-windows gives Wine a file-backed printer as the default and
// names its folder (a Unix path) in ZV_TEST_SPOOL_OUT: the job's bytes must
// land there unchanged.
TEST(WindowsSpooler, RawJobReachesTheDefaultPrinterUnchanged) {
  auto spooler = system_spooler({std::chrono::milliseconds(10'000), std::chrono::milliseconds(5'000)});
  const auto default_name = spooler->default_printer();
  if (!default_name) GTEST_SKIP() << "no default printer here";
  std::string text = "\x1b@receipt " + std::to_string(GetCurrentProcessId()) + " " +
                     std::to_string(GetTickCount64()) + std::string("\0\xff\r\n", 4);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto sent = spooler->submit_raw({*default_name, "Zentavo raw test", bytes});
  ASSERT_TRUE(sent) << sent.error();

  const char* out = std::getenv("ZV_TEST_SPOOL_OUT");
  if (out == nullptr) return;
  const std::filesystem::path folder = std::string("Z:") + out;
  bool found = false;
  // The printer's backend writes the file a moment after the spooler took the job.
  for (int tries = 0; tries < 400 && !found; ++tries) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      found = found || content == text;
    }
    if (!found) Sleep(50);
  }
  EXPECT_TRUE(found) << "no file in " << folder << " holds the job's bytes";
}

}  // namespace
}  // namespace zv::spooler
