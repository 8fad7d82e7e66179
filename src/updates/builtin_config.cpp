// The updater configuration of the shipped program: fixed at build time, so
// nothing at run time can point it at another manifest or key.

#include "common/build_settings.hpp"
#include "updates/update_service.hpp"

namespace zv::updates {

ServiceConfig builtin_config() {
  return {.updater = {
              .manifest_urls = {std::string(build::update_manifest_url_1),
                                std::string(build::update_manifest_url_2)},
              .public_key = std::string(build::update_public_key),
              .current_version = std::string(build::version),
              .platform = std::string(build::release_platform),
          }};
}

}  // namespace zv::updates
