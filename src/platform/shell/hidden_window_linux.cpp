#include "platform/shell/hidden_window.hpp"

#include "platform/shell/core_linux.hpp"

namespace zv::shell {

Result<Window*> create_hidden_window(Application& app, WindowOptions options) {
  options.visible = false;
  auto created = app.create_window(std::move(options));
  if (!created) return created;
  auto* window = dynamic_cast<detail::WindowImpl*>(*created);
  if (window == nullptr) return fail("the window is not one of this shell's");
  // The window skips the task bar and pager already (it is not visible). The
  // bridge is removed before the first page's document exists: the load has
  // only been requested so far, and the web process hears of the removal
  // before the response that creates the document.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window->web_view());
  webkit_user_content_manager_remove_all_scripts(content);
  return *created;
}

}  // namespace zv::shell
