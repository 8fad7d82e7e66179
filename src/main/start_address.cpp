/*
 * Turns the environment's values and the built-in address into one start plan, reading nothing but
 * its arguments. plan_start settles the mode first, because the address parsed, the host allowed
 * and the first page all follow from it.
 */
#include "main/start_address.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "common/url/url.hpp"

namespace zv::app {

namespace {
constexpr std::string_view local_start_address = "http://127.0.0.1/";
}

bool local_switched_off(const char* zentavo_local) {
  return zentavo_local != nullptr && std::string_view(zentavo_local) == "0";
}

Result<StartPlan> plan_start(const StartInputs& inputs) {
  StartPlan plan;
  plan.local = inputs.local_installation && !local_switched_off(inputs.zentavo_local);
  // "Valid text": a value that is not well-formed UTF-8 counts as not set.
  if (inputs.zentavo_url != nullptr && is_valid_utf8(inputs.zentavo_url))
    plan.cloud_address = inputs.zentavo_url;
  else
    plan.cloud_address = std::string(inputs.builtin_url);

  auto start = url::parse(plan.local ? local_start_address : std::string_view(plan.cloud_address));
  // Only cloud mode falls back. With ZENTAVO_URL set to "books", which has no scheme, the built-in
  // address is parsed instead, while cloud_address still holds "books".
  if (!start && !plan.local) start = url::parse(inputs.builtin_url);
  if (!start)
    return fail("the built-in address of the hosted application is not a URL: " +
                std::string(inputs.builtin_url));
  plan.start_address = start->href();
  plan.allowed_host = start->has_host() ? start->hostname() : std::string();
  plan.first_page = plan.local ? inputs.start_page_url : plan.start_address;
  return plan;
}

std::string engine_cloud_url(std::string_view cloud_address) {
  while (cloud_address.ends_with('/')) cloud_address.remove_suffix(1);
  return std::string(cloud_address);
}

}  // namespace zv::app
