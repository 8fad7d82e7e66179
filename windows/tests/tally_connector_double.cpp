// A stand-in for the Tally connector program in the shell's end-to-end tests,
// put in a test's program folder only: it reads the company map from its
// input to the end, then writes numbered event lines (ZV_CONNECTOR_DOUBLE_EVENTS
// of them, each padded so that together they fill several of the shell's
// batches) and ends with 0. What it cannot show: anything of Tally itself.

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  int events = 300;
  if (const char* wanted = std::getenv("ZV_CONNECTOR_DOUBLE_EVENTS")) events = std::atoi(wanted);
  const std::string padding(400, 'x');
  for (int i = 1; i <= events; ++i)
    std::printf("{\"event\":\"progress\",\"n\":%d,\"pad\":\"%s\"}\n", i, padding.c_str());
  std::fflush(stdout);
  return 0;
}
