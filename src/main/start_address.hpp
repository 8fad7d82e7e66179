#pragma once
// Where the main window starts: the start address and
// the allowed host.

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zv::app {

struct StartInputs {
  // Whether find_runtime_layout found a local installation beside the program.
  bool local_installation = false;
  // The environment's values; nullptr when a variable is not set.
  const char* zentavo_local = nullptr;
  const char* zentavo_url = nullptr;
  // The built-in hosted application address (a build setting).
  std::string_view builtin_url;
  // The packed start page's address.
  std::string start_page_url;
};

struct StartPlan {
  // A local installation is used: the window starts on the start page and the
  // local runtime starts.
  bool local = false;
  // ZENTAVO_URL when set and valid text, else the built-in address; as given,
  // not parsed (the engine receives it in local mode).
  std::string cloud_address;
  // The start address, serialised: "http://127.0.0.1/" in local mode, else
  // the cloud address parsed as a URL (the built-in one when it does not parse).
  std::string start_address;
  // The start address's host; empty when it has none.
  std::string allowed_host;
  // The main window's first page.
  std::string first_page;
};

// Whether ZENTAVO_LOCAL drops the local installation: only the one character "0".
bool local_switched_off(const char* zentavo_local);

// Fails only when the built-in address itself is not a URL (a build error).
Result<StartPlan> plan_start(const StartInputs& inputs);

// ZENTAVO_CLOUD_URL for the engine: the cloud address with every trailing "/"
// removed.
std::string engine_cloud_url(std::string_view cloud_address);

}  // namespace zv::app
