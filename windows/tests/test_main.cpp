// The Windows test programs' main: Google Test's, except that the process
// ends as soon as the results are written. Under Wine, on a busy computer,
// shell_e2e_tests once passed all its cases and then did not end before the
// run's time limit: what was left was the ordinary exit (the C runtime's
// exit handlers, then every loaded DLL's detach, the print spooler's client
// among them), with only the main thread left and nothing more to write.
// Ending the process here keeps a passed run passed; the system still
// closes every handle, and the cases' kill-on-close jobs with them.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
