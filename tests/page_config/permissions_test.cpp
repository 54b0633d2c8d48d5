/*
 * Checks the page's command permission table: its size and the shape of every grant, what check
 * answers for given commands, windows and caller contexts, and the wording of the refusal message.
 */
#include <gtest/gtest.h>

#include "page/permissions.hpp"

namespace halvane_lib::page {
namespace {

const PermissionAuthority& authority() {
  // Built once by the page factory and shared by all the tests.
  static const PermissionAuthority instance = PermissionAuthority::for_page();
  return instance;
}

TEST(PagePermissions, GrantTableHolds96CommandsForTheMainWindowOnly) {
  EXPECT_EQ(authority().grants().size(), 96u);
  for (const auto& [name, grants] : authority().grants()) {
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    ASSERT_EQ(grants.size(), 1u) << name;
    // Each grant names exactly the window 'main', has no webview list and admits local callers
    // only.
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webviews.empty()) << name;
    EXPECT_EQ(grants[0].context, CallerContext::local) << name;
  }
}

TEST(PagePermissions, CommandChecks) {
  struct Case {
    const char* command;
    const char* window;
    CallerContext context;
    Access expected;
  };
  // Window labels must match exactly, so 'main-2' is refused. Remote callers are refused even for
  // granted commands, and plugin commands outside the table are refused. Names without the
  // 'plugin:' prefix are passed on as application commands whatever the window or context.
  const Case cases[] = {
      {"plugin:event|listen", "main", CallerContext::local, Access::granted},
      {"plugin:event|unlisten", "main", CallerContext::local, Access::granted},
      {"plugin:event|listen", "other", CallerContext::local, Access::refused},
      {"plugin:event|listen", "main-2", CallerContext::local, Access::refused},
      {"plugin:event|listen", "main", CallerContext::remote, Access::refused},
      {"plugin:dialog|open", "main", CallerContext::local, Access::granted},
      {"plugin:dialog|save", "main", CallerContext::local, Access::refused},
      {"plugin:dialog|message", "main", CallerContext::local, Access::refused},
      {"plugin:opener|open_url", "main", CallerContext::local, Access::refused},
      {"plugin:fs|read_file", "main", CallerContext::local, Access::granted},
      {"plugin:window|close", "main", CallerContext::local, Access::refused},
      {"plugin:window|hide", "main", CallerContext::local, Access::refused},
      {"plugin:window|set_size", "main", CallerContext::local, Access::refused},
      {"plugin:webview|create_webview", "main", CallerContext::local, Access::refused},
      {"plugin:window|title", "main", CallerContext::local, Access::granted},
      {"plugin:menu|set_as_windows_menu_for_nsapp", "main", CallerContext::local, Access::granted},
      {"studio_audio", "other", CallerContext::remote, Access::application_command},
      {"studio_unsaved", "main", CallerContext::local, Access::application_command},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authority().check(c.command, c.window, "", c.context), c.expected) << c.command << " " << c.window;
  }
}

TEST(PagePermissions, RefusalText) {
  // The message embeds the command name unchanged.
  EXPECT_EQ(acl_refusal("plugin:dialog|save"), "Command plugin:dialog|save not allowed by ACL");
}

}  // namespace
}  // namespace halvane_lib::page
