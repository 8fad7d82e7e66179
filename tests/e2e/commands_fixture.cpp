// A small program on the window shell and the real command bridge, with
// commands the main program does not have yet, so the tests can see the
// bridge's raw-bytes replies, progress channels and port arguments in a real
// web view:
//   bytes    {length}          background; replies with that many bytes 0,1,..255,0,..
//   burst    {onEvent, count}  background; sends {n: 0..count-1} on the channel,
//                              then replies with count
//   texts    {onEvent, lines}  background; sends each line (a JSON text) on the
//                              channel as written, as an import passes on its
//                              connector's lines, then each again as a value;
//                              replies with the number sent
//   port     {port}            main thread; replies with the port as the
//                              commands decode an optional port (or null)
//   wait     {ms}              background; replies true after that many milliseconds
// The window opens ZV_FIXTURE_URL; pages of http://127.0.0.1:* may call.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commands/json_reader.hpp"
#include "main/command_bridge.hpp"
#include "platform/shell/application.hpp"

namespace zv::app {
std::span<const shell::PackedFile> fixture_scripts();
}

namespace {

using namespace zv;
using commands::Arguments;
using commands::Json;
using commands::Outcome;

std::shared_ptr<commands::CommandTable> fixture_commands() {
  auto table = std::make_shared<commands::CommandTable>();
  (void)table->add({"bytes", commands::Runs::Background, [](const Arguments& a) -> Outcome {
                      auto length = a.value("length");
                      if (!length || !(*length)->is_number_unsigned()) return fail("length?");
                      std::string data((*length)->get<std::size_t>(), '\0');
                      for (std::size_t i = 0; i < data.size(); ++i)
                        data[i] = static_cast<char>(i % 256);
                      return commands::Bytes{std::move(data)};
                    }});
  (void)table->add({"burst", commands::Runs::Background, [](const Arguments& a) -> Outcome {
                      auto channel = a.channel("onEvent");
                      if (!channel) return fail(channel.error());
                      auto count = a.value("count");
                      if (!count || !(*count)->is_number_unsigned()) return fail("count?");
                      const auto n = (*count)->get<std::uint64_t>();
                      for (std::uint64_t i = 0; i < n; ++i) {
                        Json message = Json::object();
                        message["n"] = i;
                        (*channel)->send(message);
                      }
                      return Json(n);
                    }});
  (void)table->add({"texts", commands::Runs::Background, [](const Arguments& a) -> Outcome {
                      auto channel = a.channel("onEvent");
                      if (!channel) return fail(channel.error());
                      auto lines = a.value("lines");
                      if (!lines || !(*lines)->is_array()) return fail("lines?");
                      std::size_t sent = 0;
                      for (const auto& line : **lines) {
                        const auto& text = line.get_ref<const std::string&>();
                        if (!commands::check_json(text, 64)) return fail("not JSON: " + text);
                        (*channel)->send_text(text);
                        ++sent;
                      }
                      for (const auto& line : **lines) {
                        (*channel)->send(*commands::read_json(line.get_ref<const std::string&>(), 64));
                        ++sent;
                      }
                      return Json(sent);
                    }});
  (void)table->add({"port", commands::Runs::MainThread, [](const Arguments& a) -> Outcome {
                      auto port = a.optional_port("port");
                      if (!port) return fail(port.error());
                      return *port ? Json(**port) : Json(nullptr);
                    }});
  (void)table->add({"wait", commands::Runs::Background, [](const Arguments& a) -> Outcome {
                      auto ms = a.value("ms");
                      if (!ms || !(*ms)->is_number_unsigned()) return fail("ms?");
                      std::this_thread::sleep_for(std::chrono::milliseconds((*ms)->get<std::uint64_t>()));
                      return Json(true);
                    }});
  return table;
}

}  // namespace

int main() {
  const char* url = std::getenv("ZV_FIXTURE_URL");
  if (url == nullptr) return 2;
  shell::ShellConfig config;
  config.identifier = "com.velmorant.zentavo.commands-fixture";
  config.product_name = "Zentavo";
  config.version = "0";
  shell::Builder builder(config);
  const shell::PackedFile* bridge = shell::find_packed(app::fixture_scripts(), "/bridge.js");
  auto bridge_handler = std::make_shared<app::CommandBridge>(
      builder.handle(), fixture_commands(),
      std::make_shared<commands::LiveAccessRules>(
          commands::AccessRules{.loopback = commands::LoopbackPages::AnyPort}));
  builder.commands(std::string(bridge->bytes), app::CommandBridge::handler(bridge_handler));
  builder.setup([url](shell::Application& app) -> Status {
    auto window = app.create_window(
        {.label = "main", .title = "Zentavo", .width = 800, .height = 600, .first_page = url});
    if (!window) return fail(window.error());
    return {};
  });
  auto built = builder.build();
  if (!built) {
    std::fprintf(stderr, "fixture failed to start: %s\n", built.error().c_str());
    return 1;
  }
  if (std::holds_alternative<shell::HandedOver>(*built)) return 0;
  return std::get<std::unique_ptr<shell::Application>>(*built)->run(nullptr);
}
