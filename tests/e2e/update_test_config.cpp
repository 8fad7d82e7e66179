// The updater configuration of the program's test build (zentavo-update-test),
// linked in place of the shipped one, which is fixed at build time:
//   ZV_TEST_UPDATE_MANIFEST_URLS  the manifest addresses, separated by ";"
//   ZV_TEST_UPDATE_PUBLIC_KEY     the test's own Minisign key (Base64 of the key file)
//   ZV_TEST_DIALOG_LOG            a file that gets each dialog's title and text
//                                 as one JSON line before it is shown
// and the version from a file "test-version" beside the program when it
// exists, so a test can release this same build as a newer version.

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/build_settings.hpp"
#include "common/text.hpp"
#include "platform/fs/folders.hpp"
#include "updates/update_service.hpp"

namespace zv::updates {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

ServiceConfig builtin_config() {
  ServiceConfig config;
  std::string urls = env("ZV_TEST_UPDATE_MANIFEST_URLS");
  for (std::size_t start = 0; start <= urls.size();) {
    auto end = urls.find(';', start);
    if (end == std::string::npos) end = urls.size();
    if (end > start) config.updater.manifest_urls.push_back(urls.substr(start, end - start));
    start = end + 1;
  }
  config.updater.public_key = env("ZV_TEST_UPDATE_PUBLIC_KEY");
  config.updater.platform = std::string(build::release_platform);
  config.updater.current_version = std::string(build::version);
  if (auto dir = platform::executable_dir()) {
    std::ifstream file(*dir / "test-version");
    std::string version;
    if (file && std::getline(file, version))
      config.updater.current_version = std::string(trim(version));
  }
  if (std::string log = env("ZV_TEST_DIALOG_LOG"); !log.empty()) {
    config.observe_dialog = [log](const Message& message) {
      static std::mutex mutex;
      std::lock_guard lock(mutex);
      std::ofstream(log, std::ios::app)
          << nlohmann::json{{"title", message.title}, {"text", message.text}}.dump() << "\n";
    };
  }
  return config;
}

}  // namespace zv::updates
