#include "main/config.hpp"

#include "common/build_settings.hpp"

namespace zv::app {

shell::ShellConfig shell_config() {
  shell::ShellConfig config;
  config.identifier = std::string(build::identifier);
  config.product_name = std::string(build::product_name);
  config.version = std::string(build::version);
  config.packed_pages = packed_pages();
  config.icons = packed_icons();
  return config;
}

std::string_view page_guard_script() {
  const shell::PackedFile* guard = shell::find_packed(packed_scripts(), "/page-guard.js");
  return guard != nullptr ? guard->bytes : std::string_view();
}

std::string_view bridge_script() {
  const shell::PackedFile* bridge = shell::find_packed(packed_scripts(), "/bridge.js");
  return bridge != nullptr ? bridge->bytes : std::string_view();
}

}  // namespace zv::app
