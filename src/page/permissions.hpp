#pragma once
// Which of the shell's own built-in commands ("plugin:NAME|COMMAND") the page may call. The
// application's commands ("studio_...") have no permission manifest and are never checked here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane_lib::page {

enum class CallerContext { local, remote };

struct Grant {
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // web-view label patterns
  CallerContext context = CallerContext::local;
};

enum class Access { application_command, granted, refused };

class PermissionAuthority {
 public:
  // The one capability of the window "main": the core's default sets, the dialog plugin's "allow-open"
  // and the file-system plugin's "allow-exists", "allow-read-dir", "allow-read-file".
  static PermissionAuthority for_page();

  Access check(std::string_view command, std::string_view window_label, std::string_view webview_label,
               CallerContext context) const;
  const std::map<std::string, std::vector<Grant>, std::less<>>& grants() const { return grants_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// "Command " + name + " not allowed by ACL"
std::string acl_refusal(std::string_view command);

}  // namespace halvane_lib::page
