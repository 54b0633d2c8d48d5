/*
 * Hosts the app in one GTK window around a WebKit view. The page is served from the custom scheme
 * out of the context's assets, and the bridge script is injected at document start. The view
 * refuses new windows, navigations off the app origin, downloads, the context menu and the reload
 * keys. Page calls arrive on on_page_call, go through handle_page_call, and their replies are
 * posted back to the main loop. Close and exit requests pass through handle_run_event, which can
 * prevent them. Events from any thread are marshalled to the main loop and dispatched into the
 * page as CustomEvents. The shell pointer is the user data for every signal, so the shell must
 * outlive its view and window.
 */
#include "lib/shell/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "common/user_dirs.hpp"
#include "lib/dispatch.hpp"
#include "lib/shell/bridge_script.hpp"
#include "lib/shell/run_events.hpp"
#include "lib/unsaved.hpp"

namespace halvane_lib {
namespace {

// The scheme registered with the web context, where it is also marked secure and CORS-enabled.
constexpr const char* kScheme = "halvane";

// Matches the origin exactly or the origin followed by "/", "?" or "#". For an origin O,
// "O/index.html" and "O#x" match, but "Ox" does not, so a longer host that merely shares the
// prefix is not treated as the app.
bool is_app_uri(std::string_view uri) {
  const std::string origin = std::string(page::kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/") || uri.starts_with(origin + "?") ||
         uri.starts_with(origin + "#");
}

// --- the page server ---------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s was not found", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // G_URI_FLAGS_ENCODED keeps the path percent-encoded, so it is decoded exactly once, in the
  // asset lookup. A URI that cannot be parsed is answered as not found.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return finish_not_found(request, uri);
  // Only the app origin is served; its path stays percent-encoded until the lookup decodes it once.
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  g_uri_unref(parsed);
  if (host != "localhost") return finish_not_found(request, uri);
  auto served = shell->context().assets->serve(path);
  if (!served) return finish_not_found(request, uri);

  // The served bytes move into a heap string owned by the GBytes. Its free function deletes the
  // string only when the last holder, such as the stream or the response, lets go, which can be
  // after this function returns.
  auto* bytes_holder = new std::string(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_holder->data(), bytes_holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These calls drop only this function's own references; the finished request keeps what it still
  // needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- the bridge ----------------------------------------------------------------------------------------

struct PendingReply {
  // Carries the reply and JS context references taken in on_page_call. They are released only by
  // the destroy notify in send_reply_on_main.
  WebKitScriptMessageReply* reply;
  JSCContext* js_context;
  std::string text;
};

// Callable from any thread, since responders often run on pool threads. The text is applied on the
// default main context, and the destroy notify then unrefs the reply and the context and frees the
// struct. Each message's references are therefore released by exactly one call here.
void send_reply_on_main(WebKitScriptMessageReply* reply, JSCContext* js_context, std::string text) {
  auto* pending = new PendingReply{reply, js_context, std::move(text)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingReply*>(data);
        // The string value is created in the message's own JS context before it is returned to the
        // page.
        JSCValue* value = jsc_value_new_string(pending->js_context, pending->text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      pending,
      [](gpointer data) {
        auto* pending = static_cast<PendingReply*>(data);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js_context);
        delete pending;
      });
}

// Produces {"ok": value} or {"err": message}. The bridge script tests for the "ok" key rather than
// its value, so a successful null answer, such as studio_unsaved's, resolves the promise with
// null.
std::string reply_text(const Answer& answer) {
  Json envelope = Json::object();
  if (answer) {
    envelope["ok"] = *answer;
  } else {
    envelope["err"] = answer.error();
  }
  return write_json(envelope);
}

// The context and the reply are referenced first because every path below ends in
// send_reply_on_main, which releases both. TRUE is returned on every path because the reply is
// always answered here or later.
gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  JSCContext* js_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  std::string name;
  std::string args;
  bool readable = jsc_value_is_object(message);
  if (readable) {
    JSCValue* name_value = jsc_value_object_get_property(message, "name");
    JSCValue* args_value = jsc_value_object_get_property(message, "args");
    // The bridge script sends `args` as JSON text, so both members must be strings. Anything else
    // gets the unreadable-message answer.
    readable = jsc_value_is_string(name_value) && jsc_value_is_string(args_value);
    if (readable) {
      char* n = jsc_value_to_string(name_value);
      char* a = jsc_value_to_string(args_value);
      name = n;
      args = a;
      g_free(n);
      g_free(a);
    }
    g_object_unref(name_value);
    g_object_unref(args_value);
  }
  if (!readable) {
    send_reply_on_main(reply, js_context, reply_text(fail("The bridge message could not be read.")));
    return TRUE;
  }
  // Only the app's own document may call; anything else gets no command at all.
  if (!shell->showing_app_page()) {
    send_reply_on_main(reply, js_context, reply_text(fail("Command " + name + " not allowed by ACL")));
    return TRUE;
  }
  // The responder captures the raw pointers whose references are still held. Because
  // handle_page_call answers exactly once, those references are released exactly once.
  handle_page_call(shell->shared_app(), name, args,
                   [reply, js_context](Answer answer) {
                     send_reply_on_main(reply, js_context, reply_text(answer));
                   });
  return TRUE;
}

// --- the web view's behaviour --------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Requests to open a new window, including window.open and target links, are dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Links off the app origin and dropped files (file:// navigations) never replace the page.
    if (uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves an app-origin navigation to WebKit's default handling.
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);  // no downloads
      return TRUE;
    }
  }
  return FALSE;
}

// Resets the flag that is_busy reads, so a page that has gone cannot keep blocking quitting.
void clear_unsaved(DesktopShell* shell) {
  if (auto unsaved = shell->app().states.get<Unsaved>()) unsaved->dirty.store(false);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new main document has none of the old one's edits, so nothing unsaved can block quitting.
  if (event == WEBKIT_LOAD_COMMITTED) clear_unsaved(static_cast<DesktopShell*>(data));
}

// The page's edits died with its process, so the unsaved flag is cleared. Unless the process was
// ended by the API, the page is reloaded at its start URL. FALSE lets other handlers run.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  clear_unsaved(shell);
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    g_printerr("Halvane: the page's process %s; reloading the page.\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "ended unexpectedly");
    std::string url = page::window_start_url(shell->context(), shell->main_window_config());
    webkit_web_view_load_uri(view, url.c_str());
  }
  return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no default context menu
}

// Swallows F5, the Reload key, Ctrl+R and Ctrl+Shift+R. The keyval is lowercased, so the "R" sent
// with Shift still matches, and modifiers are masked to the default set, so lock keys are ignored.
// Ctrl+Alt+R is not an exact match and passes through to the page.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint key = gdk_keyval_to_lower(event->keyval);
  bool reload = key == GDK_KEY_F5 || key == GDK_KEY_Reload ||
                (key == GDK_KEY_r && (mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  return reload ? TRUE : FALSE;
}

// Sends a close request carrying the window's label through handle_run_event. TRUE keeps the
// window open when that handling sets `prevented`.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  RunEvent event{RunEvent::Kind::close_requested, std::nullopt, shell->main_window_config().label};
  handle_run_event(shell->app(), event);
  return event.prevented ? TRUE : FALSE;
}

void on_window_destroyed(GtkWidget*, gpointer) {
  // The one window is gone: the application ends with it.
  gtk_main_quit();
}

#ifdef HALVANE_TEST_HOOKS
// Automation sessions are given the existing view instead of a new one, so they drive the one
// window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<DesktopShell*>(data)->view();
}

// Reports the product name and the version to the automation session, with the version parts
// widened to guint64.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().product.product_name.c_str());
  const auto& version = shell->context().package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// Destroying the window fires "destroy", which in turn ends the main loop.
void on_automation_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  if (shell->window()) gtk_widget_destroy(GTK_WIDGET(shell->window()));
}
#endif

}  // namespace

// No GTK or WebKit object exists until create_windows runs.
DesktopShell::DesktopShell(std::shared_ptr<const page::ApplicationContext> context, std::shared_ptr<App> app)
    : context_(std::move(context)), app_(std::move(app)) {}

// False before the view exists and while it has no URI. This check gates both the calls coming in
// from the page and the events going out to it.
bool DesktopShell::showing_app_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_uri(uri);
}

// A directory that cannot be found is passed to WebKit as null instead of failing setup of the web
// context.
WebKitWebContext* DesktopShell::make_web_context() {
  // The page's storage (its theme choice) lives below the app's own directories and survives restarts.
  std::string data_dir;
  std::string cache_dir;
  if (auto data = user_data_dir()) data_dir = (*data / "webview").string();
  if (auto cache = user_cache_dir()) cache_dir = (*cache / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The handler receives `this` with no destroy notify, so the shell must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_page_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef HALVANE_TEST_HOOKS
  // WebDriver starts the binary without arguments, so a test build always admits automation.
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
  return web_context;
}

// May run only once. The first configured window with `create` set is chosen, and any later ones
// are ignored.
Status DesktopShell::create_windows() {
  if (window_ != nullptr) return fail("the window is already created");
  const page::WindowConfig* chosen = nullptr;
  for (const auto& config : context_->windows) {
    if (config.create && chosen == nullptr) chosen = &config;
  }
  if (chosen == nullptr) return fail("no window is configured");
  // Copied into the shell because show_windows and the reload after a crashed page read it later.
  window_config_ = *chosen;
  const auto& config = window_config_;

  web_context_ = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The allow list limits injection to URLs under the app origin, and with top-frame injection the
  // bridge exists only there.
  std::string allowed = std::string(page::kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Registers the handler name that the bridge script looks up under
  // window.webkit.messageHandlers. The detailed signal name ties on_page_call to that handler
  // alone.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeMessageHandler).c_str(),
                   G_CALLBACK(on_page_call), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                               "user-content-manager", content, "settings", settings,
#ifdef HALVANE_TEST_HOOKS
                                               "is-controlled-by-automation", TRUE,
#endif
                                               nullptr));
  // The view was given the content manager and the settings at construction, so only this
  // function's references are dropped here.
  g_object_unref(content);
  g_object_unref(settings);
  view_ = WEBKIT_WEB_VIEW(view_object);

  const auto& bg = config.background_color;
  // Channels from 0 to 255 are scaled to 0..1; for example, 255 becomes 1.0 and 128 becomes about
  // 0.502.
  GdkRGBA background{bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, bg.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
#ifdef HALVANE_TEST_HOOKS
  g_signal_connect(view_, "close", G_CALLBACK(on_automation_close), this);
#endif
  // The page's own minimum: the window cannot be made smaller than this view needs.
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The widget name is set to the label so that the CSS selector "window#LABEL" below matches this
  // window.
  gtk_widget_set_name(GTK_WIDGET(window_), config.label.c_str());
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_deletable(window_, config.closable);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  auto icon = page::default_window_icon();
  // RGBA data with alpha, 8 bits per channel, and a row stride of size × 4 bytes. For example, an
  // icon 32 pixels wide has rows of 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, page::kWindowIconSize,
                                               page::kWindowIconSize, page::kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, pixbuf);
  g_object_unref(pixbuf);

  GtkCssProvider* css = gtk_css_provider_new();
  char colour[64];
  // Paints the window behind the view with the configured red, green and blue; the alpha is not
  // used.
  g_snprintf(colour, sizeof colour, "window#%s { background-color: #%02x%02x%02x; }", config.label.c_str(), bg.red,
             bg.green, bg.blue);
  gtk_css_provider_load_from_data(css, colour, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The view is packed at the end of a vertical box, so anything packed at the start, such as the
  // menu bar, sits above it.
  layout_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), layout_);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

  // The first load starts here, so create_windows must come before show_windows.
  std::string url = page::window_start_url(*context_, config);
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

// Does nothing before create_windows has built the window.
void DesktopShell::show_windows() {
  if (window_ == nullptr) return;
  // The page gets the configured size; the menu bar sits above it.
  int menu_height = 0;
  gtk_widget_show_all(layout_);  // hidden widgets measure as nothing
  GList* children = gtk_container_get_children(GTK_CONTAINER(layout_));
  // Adds up the natural heights of all children other than the view. For example, a 28-pixel menu
  // bar with a configured height of 600 gives a default height of 628.
  for (GList* it = children; it != nullptr; it = it->next) {
    if (it->data == view_) continue;
    int natural = 0;
    gtk_widget_get_preferred_height(GTK_WIDGET(it->data), nullptr, &natural);
    menu_height += natural;
  }
  g_list_free(children);
  gtk_window_set_default_size(window_, window_config_.width, window_config_.height + menu_height);
  if (window_config_.maximized) gtk_window_maximize(window_);
  if (window_config_.fullscreen) gtk_window_fullscreen(window_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (window_config_.focus) gtk_window_present(window_);
  // Focus goes to the view so that keyboard input reaches the page.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// Runs on the main thread because it ends the GTK loop. Once quitting has begun, repeated requests
// are ignored. A request prevented by handle_run_event leaves the application running, and the
// code is kept only for an exit that goes ahead.
void DesktopShell::request_exit(int code) {
  if (quitting_) return;
  RunEvent event{RunEvent::Kind::exit_requested, code, {}};
  handle_run_event(*app_, event);
  if (event.prevented) return;
  quitting_ = true;
  exit_code_ = code;
  gtk_main_quit();
}

// Usable from any thread. The request is handed to the default main context, and its destroy
// notify frees the heap-allocated Request.
void DesktopShell::post_exit_request(int code) {
  struct Request {
    DesktopShell* shell;
    int code;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* request = static_cast<Request*>(data);
        request->shell->request_exit(request->code);
        return G_SOURCE_REMOVE;
      },
      new Request{this, code}, [](gpointer data) { delete static_cast<Request*>(data); });
}

// Events are dropped unless the app page is showing. The event type, the name and the payload are
// each written as JSON, so they appear as JavaScript literals inside the script, and the script's
// result is ignored.
void DesktopShell::deliver_event(std::string_view event, const Json& payload) {
  if (!showing_app_page()) return;
  std::string script = std::string("window.dispatchEvent(new CustomEvent(") + write_json(Json(kBridgeEventType)) +
                       ", {detail: {event: " + write_json(Json(std::string(event))) +
                       ", payload: " + write_json(payload) + "}}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {

// The App's EventSink. emit copies the event name and the payload into a Delivery, so the caller's
// values may go away at once, and the delivery happens later on the main loop.
class ShellEvents : public EventSink {
 public:
  explicit ShellEvents(DesktopShell* shell) : shell_(shell) {}
  void emit(std::string_view event, const Json& payload) override {
    struct Delivery {
      DesktopShell* shell;
      std::string event;
      Json payload;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* delivery = static_cast<Delivery*>(data);
          delivery->shell->deliver_event(delivery->event, delivery->payload);
          return G_SOURCE_REMOVE;
        },
        new Delivery{shell_, std::string(event), payload}, [](gpointer data) { delete static_cast<Delivery*>(data); });
  }

 private:
  DesktopShell* shell_;
};

}  // namespace

// The sink keeps a raw pointer to the shell, so the shell must outlive every emit.
std::shared_ptr<EventSink> make_shell_events(DesktopShell* shell) { return std::make_shared<ShellEvents>(shell); }

}  // namespace halvane_lib
