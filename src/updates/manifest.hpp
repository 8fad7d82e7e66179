#pragma once
// The release manifest served at the two manifest addresses (JSON):
//
//   {
//     "version": "0.5.78",
//     "notes": "What changed, in plain text (optional).",
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/zentavo-0.5.78-linux-x86_64.run",
//         "signature": "<the installer's .minisig file as text>"
//       }
//     }
//   }
//
// Members not named here are ignored, so later manifests may add some.

#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "updates/version.hpp"

namespace zv::updates {

struct Installer {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version_text;
  Version version;
  std::string notes;  // empty when the manifest has none
  std::map<std::string, Installer, std::less<>> platforms;
};

// Every member present has the right type, the version is three numbers and
// each installer address is one Zentavo may download from.
Result<Manifest> parse_manifest(std::string_view json);

// This platform's installer, or why there is none.
Result<Installer> installer_for(const Manifest& manifest, std::string_view platform);

// Where releases may come from: https, or http on a loopback address (tests).
bool allowed_update_address(std::string_view address);

}  // namespace zv::updates
