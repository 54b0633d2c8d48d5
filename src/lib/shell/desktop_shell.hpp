#pragma once
// The GTK 3 + WebKitGTK window of the application: the window "main" with its web view, the page
// served from the embedded assets, the bridge, events to the page, the menu bar and the exit path.
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "lib/frame/app.hpp"
#include "page/app_config.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace halvane_lib {

class DesktopShell {
 public:
  DesktopShell(std::shared_ptr<const page::ApplicationContext> context, std::shared_ptr<App> app);
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Creates every window the configuration marks for creation (the one window "main") and loads its page.
  Status create_windows();
  // Shows the window once setup has installed the menu.
  void show_windows();

  // Main thread: passes the exit request through the run-event handler and ends the loop if allowed.
  void request_exit(int code);
  // From any thread.
  void post_exit_request(int code);
  // Main thread: evaluates the event in the page if it shows the app's own document.
  void deliver_event(std::string_view event, const Json& payload);

  int exit_code() const { return exit_code_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  GtkWidget* layout() const { return layout_; }
  App& app() const { return *app_; }
  const std::shared_ptr<App>& shared_app() const { return app_; }
  const page::ApplicationContext& context() const { return *context_; }
  const page::WindowConfig& main_window_config() const { return window_config_; }

  // True when the view shows a document of the app origin.
  bool showing_app_page() const;

 private:
  WebKitWebContext* make_web_context();
  std::shared_ptr<const page::ApplicationContext> context_;
  std::shared_ptr<App> app_;
  page::WindowConfig window_config_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool quitting_ = false;
};

// Events to the page, from any thread; delivered on the main thread.
std::shared_ptr<EventSink> make_shell_events(DesktopShell* shell);

// The menu bar: "Halvane" (About, Quit Halvane with Ctrl+Q), File, Edit, View, Window, Help. Edit
// items forward the editing commands to the web view.
Status app_menu(App& app, DesktopShell& shell);

}  // namespace halvane_lib
