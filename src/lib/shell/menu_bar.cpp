/*
 * Builds the GTK menu bar for the window "main" and packs it into the shell's layout box. app_menu
 * needs both the window and the layout, so it must run after create_windows. Every item shares one
 * heap MenuContext. Each item also stores its own action function pointer on its widget, so one
 * captureless signal handler can dispatch them all. Shortcuts go into a single accelerator group
 * on the window. Quit is routed through handle_menu_event with kQuitItemId rather than ending the
 * loop directly.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/shell/desktop_shell.hpp"
#include "lib/shell/run_events.hpp"

namespace halvane_lib {
namespace {

// Shared by every item's activate handler through its address, so it must outlive every menu item.
struct MenuContext {
  App* app;
  DesktopShell* shell;
  GtkAccelGroup* accelerators;
};

using Action = void (*)(MenuContext&);

struct Item {
  const char* label;
  Action action;
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};

GtkWidget* add_item(GtkWidget* menu, MenuContext& context, const Item& item) {
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(item.label);
  // The action pointer is stored on the widget as object data instead of being captured, because
  // the signal handler must be a plain function pointer.
  g_object_set_data(G_OBJECT(widget), "halvane-action", reinterpret_cast<gpointer>(item.action));
  g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                     auto action = reinterpret_cast<Action>(g_object_get_data(G_OBJECT(widget), "halvane-action"));
                     action(*static_cast<MenuContext*>(data));
                   }),
                   &context);
  if (item.key != 0) {
    // GTK_ACCEL_VISIBLE makes the shortcut appear beside the label in the menu.
    gtk_widget_add_accelerator(widget, "activate", context.accelerators, item.key, item.mods, GTK_ACCEL_VISIBLE);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  return widget;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* add_submenu(GtkWidget* bar, const char* title) {
  GtkWidget* header = gtk_menu_item_new_with_mnemonic(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(header), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), header);
  return menu;
}

void edit(MenuContext& context, const char* command) {
  // Does nothing while no web view exists.
  if (context.shell->view()) webkit_web_view_execute_editing_command(context.shell->view(), command);
}

void show_about(MenuContext& context) {
  const auto& product = context.shell->context().product;
  GtkWidget* about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), product.product_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), product.version.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(about), context.shell->window());
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  // gtk_widget_destroy is connected directly, so any response, including closing the dialog,
  // destroys it.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

void close_window(MenuContext& context) {
  // Closing goes the way of the title bar's close button, through the quit guard.
  if (context.shell->window()) gtk_window_close(context.shell->window());
}

void toggle_fullscreen(MenuContext& context) {
  GtkWindow* window = context.shell->window();
  if (window == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow and counts as not full screen, so the toggle then enters
  // full screen.
  bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
}

void toggle_maximized(MenuContext& context) {
  GtkWindow* window = context.shell->window();
  if (window == nullptr) return;
  gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
}

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kCtrlShift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

}  // namespace

Status app_menu(App& app, DesktopShell& shell) {
  if (shell.window() == nullptr || shell.layout() == nullptr) return fail("the window main does not exist");
  // Never freed; the menu items hold its address for as long as they exist.
  auto* context = new MenuContext{&app, &shell, gtk_accel_group_new()};  // lives as long as the menu bar
  gtk_window_add_accel_group(shell.window(), context->accelerators);
  GtkWidget* bar = gtk_menu_bar_new();

  // The application's own menu. The platform's Services, Hide, Hide Others and Show All entries have no
  // counterpart here, and the separators between them fold into one.
  GtkWidget* application = add_submenu(bar, "Halvane");
  add_item(application, *context, {"About Halvane", show_about});
  add_separator(application);
  // Ctrl+Q does not quit directly; it asks the run-event path, which may refuse the exit.
  add_item(application, *context,
           {"Quit Halvane", [](MenuContext& c) { handle_menu_event(*c.app, kQuitItemId); }, GDK_KEY_q, kCtrl});

  GtkWidget* file = add_submenu(bar, "File");
  add_item(file, *context, {"Close Window", close_window, GDK_KEY_w, kCtrl});

  // Window accelerators run before the focused widget, so the editing keys are handed to the page here.
  GtkWidget* edit_menu = add_submenu(bar, "Edit");
  add_item(edit_menu, *context,
           {"Undo", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_UNDO); }, GDK_KEY_z, kCtrl});
  // Ctrl+Shift+Z, while plain Ctrl+Z is Undo.
  add_item(edit_menu, *context,
           {"Redo", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_REDO); }, GDK_KEY_z, kCtrlShift});
  add_separator(edit_menu);
  add_item(edit_menu, *context,
           {"Cut", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_CUT); }, GDK_KEY_x, kCtrl});
  add_item(edit_menu, *context,
           {"Copy", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_COPY); }, GDK_KEY_c, kCtrl});
  add_item(edit_menu, *context,
           {"Paste", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_PASTE); }, GDK_KEY_v, kCtrl});
  add_item(edit_menu, *context,
           {"Select All", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, GDK_KEY_a, kCtrl});

  GtkWidget* view = add_submenu(bar, "View");
  add_item(view, *context, {"Toggle Full Screen", toggle_fullscreen, GDK_KEY_F11, GdkModifierType(0)});

  GtkWidget* window = add_submenu(bar, "Window");
  add_item(window, *context,
           {"Minimize", [](MenuContext& c) { gtk_window_iconify(c.shell->window()); }, GDK_KEY_m, kCtrl});
  // Zoom toggles maximized state; it has no shortcut.
  add_item(window, *context, {"Zoom", toggle_maximized});
  add_separator(window);
  add_item(window, *context, {"Close Window", close_window});

  // The Help header is added with an empty submenu.
  add_submenu(bar, "Help");

  // Packed without expand or fill, so the bar takes only its natural height.
  gtk_box_pack_start(GTK_BOX(shell.layout()), bar, FALSE, FALSE, 0);
  return {};
}

}  // namespace halvane_lib
