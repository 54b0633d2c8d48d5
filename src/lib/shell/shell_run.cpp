/*
 * Starts the desktop process. The application context is built on a dedicated thread with an 8 MiB
 * stack, the single-instance lock on the user data directory is taken, GTK is initialised, and the
 * App and DesktopShell are wired together before gtk_main runs. Windows are created, set up and
 * shown from an idle callback once the loop is running. SIGINT and SIGTERM become exit requests on
 * the shell. Every way out, fatal errors included, goes through end_process, which flushes stdio
 * and calls _exit so no static destructors run.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "common/user_dirs.hpp"
#include "lib/run.hpp"
#include "lib/setup.hpp"
#include "lib/shell/context_thread.hpp"
#include "lib/shell/desktop_shell.hpp"
#include "lib/shell/dialogs.hpp"
#include "lib/shell/instance_lock.hpp"
#include "lib/shell/run_events.hpp"
#include "page/app_config.hpp"

namespace halvane_lib {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker, engine and pool threads may still run: no static destruction under them.
  ::_exit(code);
}

// Prints the message on its own line to stderr, then ends the process with code 101 through
// end_process.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(101);
}

// Shared between build_context_on_large_stack and its thread. The thread fills context or sets
// failed, and the caller reads them only after pthread_join.
struct ContextJob {
  std::function<page::ApplicationContext()> build;
  std::shared_ptr<const page::ApplicationContext> context;
  bool failed = false;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = std::make_shared<const page::ApplicationContext>(job->build());
  } catch (...) {
    // No exception may leave the thread entry point; the caller turns this flag into exit code
    // 101.
    job->failed = true;
  }
  return nullptr;
}

void hold_instance_lock() {
  auto data = user_data_dir();
  // Without a home directory setup fails and says so; there is nothing to lock yet.
  if (!data) return;
  auto lock = lock_data_directory(*data);
  if (!lock) fatal("error while building Halvane: " + lock.error());
  // Another process holds the lock: this is reported and the process exits with code 1 rather than
  // 101.
  if (*lock == InstanceLock::held_elsewhere) {
    std::fprintf(stderr, "%s\n", kAlreadyRunning);
    end_process(1);
  }
}

// The shell is reached through a pointer because the dialogs are made before the DesktopShell
// exists. The lambda dereferences it each time it is called, so it yields null until the shell is
// assigned.
std::shared_ptr<Dialogs> make_dialogs(DesktopShell* const* shell) {
#ifdef HALVANE_TEST_HOOKS
  if (const char* script = std::getenv("HALVANE_TEST_DIALOGS"); script && *script) {
    return std::make_shared<ScriptedDialogs>(script);
  }
#endif
  return make_native_dialogs([shell] { return *shell ? (*shell)->window() : nullptr; });
}

gboolean on_quit_signal(gpointer data) {
  static_cast<DesktopShell*>(data)->request_exit(0);
  // Keeping the source lets a repeated signal post another exit request.
  return G_SOURCE_CONTINUE;
}

struct Startup {
  std::shared_ptr<App> app;
  DesktopShell* shell;
};

// Runs once, on the first idle pass of the loop. Windows are created before app_setup, whose
// install_menu seam calls app_menu on this shell, and then they are shown and a ready event is
// dispatched. Startup is owned here and deleted before returning; a fatal error ends the process
// before that.
gboolean on_loop_ready(gpointer data) {
  auto* startup = static_cast<Startup*>(data);
  DesktopShell& shell = *startup->shell;
  App& app = *startup->app;
  if (auto created = shell.create_windows(); !created) fatal("error while building Halvane: " + created.error());
  SetupSeams seams;
  seams.install_menu = [&app, &shell] { return app_menu(app, shell); };
  if (auto setup = app_setup(app, seams); !setup) fatal("error while running the Halvane setup: " + setup.error());
  shell.show_windows();
  RunEvent ready{RunEvent::Kind::ready};
  handle_run_event(app, ready);
  delete startup;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Runs build on a fresh pthread with kContextStackBytes of stack, and the calling thread blocks
// until it joins. A failure to create the thread is fatal and carries the strerror text; a build
// that throws or yields nothing ends the process with code 101.
std::shared_ptr<const page::ApplicationContext> build_context_on_large_stack(
    std::function<page::ApplicationContext()> build) {
  ContextJob job{std::move(build), nullptr, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "halvane-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("Halvane: the generated application context failed during its creation.\n", stderr);
    end_process(101);
  }
  return job.context;
}

void run() {
  auto assets = std::make_shared<const page::AssetSet>(page::embedded_asset_table());
  auto context = build_context_on_large_stack(
      [assets = std::move(assets)] { return page::build_application_context(assets); });
  // The lock is taken after the context is built and before any display is opened.
  hold_instance_lock();

  if (!gtk_init_check(nullptr, nullptr)) fatal("error while building Halvane: cannot open display");

  // The shell and the application live until the process ends; nothing is torn down at exit.
  static DesktopShell* shell = nullptr;
  auto app = std::make_shared<App>();
  app->dialogs = make_dialogs(&shell);
  shell = new DesktopShell(context, app);
  app->events = make_shell_events(shell);
  // Exit requests are posted to the shell rather than ending the process directly;
  // handle_menu_event reaches this for the quit item.
  app->request_exit = [](int code) { shell->post_exit_request(code); };

  g_unix_signal_add(SIGINT, on_quit_signal, shell);
  g_unix_signal_add(SIGTERM, on_quit_signal, shell);
  // Startup carries shared ownership of the app into on_loop_ready, which deletes it.
  g_idle_add(on_loop_ready, new Startup{app, shell});
  gtk_main();
  // Reached once gtk_main returns; the process exits with the code the shell holds.
  end_process(shell->exit_code());
}

}  // namespace halvane_lib
