/*
 * Implements the two kinds of file dialog that command workers call and wait on: a scripted one
 * that reads one-member JSON answers line by line from a file, and a native one built on
 * GtkFileChooserNative. A native request becomes a heap Picker. ask() hands it to the default main
 * context and waits on the Picker's promise. The GTK callbacks show the chooser, read the answer
 * and, for saves, add the filter's extension. When that new name already exists they ask again
 * before replying. finish() is the single place that sets the answer and frees the Picker.
 */
#include "lib/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <fstream>
#include <future>

namespace halvane_lib {

// Only the filename is checked for a dot, so dotted folders don't count. With extensions
// {"csv","txt"}, "/tmp/report" becomes "/tmp/report.csv", while "/tmp/report.v2" and
// "/tmp/.hidden" stay unchanged. An empty extension list never changes the path.
std::filesystem::path with_filter_extension(const std::filesystem::path& chosen, const FileFilter& filter) {
  if (filter.extensions.empty()) return chosen;
  if (chosen.filename().string().find('.') != std::string::npos) return chosen;
  std::filesystem::path extended = chosen;
  extended += "." + filter.extensions.front();
  return extended;
}

// The object must have exactly one member, so {"path": "/a", "dismiss": true} is rejected. A
// member of the wrong type is also rejected: {"path": 5} or {"dismiss": false} falls through to
// the final failure.
Result<DialogChoice> parse_scripted_answer(std::string_view line) {
  auto value = parse_json_strict(line);
  if (!value) return fail(value.error());
  if (!value->is_object() || value->size() != 1) return fail("expected one of path, dismiss, nonPath");
  if (auto path = value->find("path"); path != value->end() && path->is_string()) {
    return DialogChoice{DialogChoice::Kind::path, path->get<std::string>()};
  }
  if (auto dismiss = value->find("dismiss"); dismiss != value->end() && *dismiss == true) {
    return DialogChoice{DialogChoice::Kind::dismissed, {}};
  }
  if (auto non_path = value->find("nonPath"); non_path != value->end() && *non_path == true) {
    return DialogChoice{DialogChoice::Kind::not_a_path, {}};
  }
  return fail("expected one of path, dismiss, nonPath");
}

// The script is read lazily on the first call, under the mutex, so concurrent workers consume
// lines in order. Blank and whitespace-only lines are dropped. A missing or unreadable file simply
// yields no lines.
DialogChoice ScriptedDialogs::next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) {
    loaded_ = true;
    std::ifstream in(script_);
    for (std::string line; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") != std::string::npos) lines_.push_back(line);
    }
  }
  // Once the lines run out, every further call returns the default choice.
  if (used_ >= lines_.size()) return {};
  auto answer = parse_scripted_answer(lines_[used_++]);
  if (!answer) {
    g_printerr("Halvane: dialog script line %zu ignored: %s\n", used_, answer.error().c_str());
    return {};
  }
  return *answer;
}

// Mirrors the native save path by appending the filter extension, but never asks about replacing
// an existing file.
DialogChoice ScriptedDialogs::save_file(const FileFilter& filter, const std::string&) {
  DialogChoice choice = next();
  if (choice.kind == DialogChoice::Kind::path) choice.path = with_filter_extension(choice.path, filter);
  return choice;
}

namespace {

enum class PickerKind { folder, open, save };

// Heap-allocated by ask() and carried as the gpointer through every GTK callback. The same Picker
// is reused when a save dialog is shown again after a declined replace. Only finish() deletes it.
struct Picker {
  PickerKind kind;
  FileFilter filter;
  std::string suggested_name;
  std::filesystem::path folder;  // where a re-shown save dialog starts
  GtkWindow* parent = nullptr;
  std::promise<DialogChoice> answer;
};

void show_picker(Picker* picker);

// The promise is fulfilled before the delete, so the waiting future already holds the value when
// the Picker and its promise go away.
void finish(Picker* picker, DialogChoice choice) {
  picker->answer.set_value(std::move(choice));
  delete picker;
}

void on_replace_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto* picker = static_cast<Picker*>(data);
  // The target is copied out before the dialog is destroyed, because destroying it frees the
  // g_strdup'd string attached to it.
  std::filesystem::path target = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "halvane-target"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_ACCEPT) return finish(picker, {DialogChoice::Kind::path, target});
  // Not replacing: let the user choose again, starting from the name they gave.
  picker->suggested_name = target.filename().string();
  picker->folder = target.parent_path();
  show_picker(picker);
}

// The extension was added after the chooser's own overwrite check, so the check is repeated here.
void confirm_replace(Picker* picker, const std::filesystem::path& target) {
  // Shown modal to the same parent as the chooser. The buttons are added by hand so that Replace
  // answers GTK_RESPONSE_ACCEPT, the only response on_replace_answer treats as yes.
  GtkWidget* dialog = gtk_message_dialog_new(picker->parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists. "
                                             "Do you want to replace it?",
                                             target.filename().c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "Replacing it will overwrite its contents.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // The target string is attached to the dialog with g_free as its destroy notify, so it lives
  // exactly as long as the dialog.
  g_object_set_data_full(G_OBJECT(dialog), "halvane-target", g_strdup(target.c_str()), g_free);
  g_signal_connect(dialog, "response", G_CALLBACK(on_replace_answer), picker);
  gtk_widget_show(dialog);
}

void on_picker_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* picker = static_cast<Picker*>(data);
  DialogChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    // An accepted file without a local path, such as a non-local URI, yields not_a_path rather
    // than a path.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path == nullptr) {
      choice.kind = DialogChoice::Kind::not_a_path;
    } else {
      choice.kind = DialogChoice::Kind::path;
      choice.path = path;
    }
    g_free(path);
    if (file) g_object_unref(file);
  }
  g_object_unref(native);
  // Any response other than ACCEPT leaves the default choice. Extension handling applies only to
  // saves that produced a path.
  if (picker->kind == PickerKind::save && choice.kind == DialogChoice::Kind::path) {
    auto extended = with_filter_extension(choice.path, picker->filter);
    if (extended != choice.path) {
      std::error_code ignored;
      // symlink_status makes a dangling symlink count as existing. An error leaves a status that
      // exists() reports as absent, so the save goes ahead without asking.
      if (std::filesystem::exists(std::filesystem::symlink_status(extended, ignored))) {
        return confirm_replace(picker, extended);
      }
      choice.path = extended;
    }
  }
  finish(picker, std::move(choice));
}

void show_picker(Picker* picker) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = "Open";
  const char* accept = "_Open";
  if (picker->kind == PickerKind::folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    title = "Choose Folder";
    accept = "_Select";
  } else if (picker->kind == PickerKind::save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    title = "Save";
    accept = "_Save";
  }
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title, picker->parent, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // Each extension gets a lower- and an upper-case pattern. "csv" gives "*.csv" and "*.CSV". For
  // an extension with no letters, such as "7", the two are equal and only one is added. Folder
  // pickers get no filter.
  if (picker->kind != PickerKind::folder && !picker->filter.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, picker->filter.name.c_str());
    for (const auto& extension : picker->filter.extensions) {
      std::string lower = "*." + extension;
      std::string upper = lower;
      for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (picker->kind == PickerKind::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // folder is empty on the first showing. It is set only when on_replace_answer re-shows the
    // save dialog, so the chooser reopens where the declined name was.
    if (!picker->folder.empty()) gtk_file_chooser_set_current_folder(chooser, picker->folder.c_str());
    gtk_file_chooser_set_current_name(chooser, picker->suggested_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_signal_connect(native, "response", G_CALLBACK(on_picker_response), picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class NativeDialogs : public Dialogs {
 public:
  explicit NativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  DialogChoice choose_folder() override { return ask(PickerKind::folder, {}, {}); }
  DialogChoice open_file(const FileFilter& filter) override { return ask(PickerKind::open, filter, {}); }
  DialogChoice save_file(const FileFilter& filter, const std::string& suggested_name) override {
    return ask(PickerKind::save, filter, suggested_name);
  }

 private:
  struct Launch {
    Picker* picker;
    std::function<GtkWindow*()> parent;
  };

  DialogChoice ask(PickerKind kind, const FileFilter& filter, const std::string& suggested_name) {
    // The future is taken before the Picker is handed to the main loop, because finish() may
    // delete the Picker as soon as an answer arrives.
    auto* picker = new Picker{kind, filter, suggested_name, {}, nullptr, {}};
    std::future<DialogChoice> answer = picker->answer.get_future();
    auto* launch = new Launch{picker, parent_};
    // The parent callback is copied into Launch and run on the main thread, so a window created
    // after this request is still used as parent. The destroy notify frees Launch once the idle
    // function has run.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* launch = static_cast<Launch*>(data);
          launch->picker->parent = launch->parent ? launch->parent() : nullptr;
          show_picker(launch->picker);
          return G_SOURCE_REMOVE;
        },
        launch, [](gpointer data) { delete static_cast<Launch*>(data); });
    // Workers wait on a pool thread; should the main thread ever ask, it keeps the loop turning instead.
    if (g_main_context_is_owner(g_main_context_default())) {
      // On the thread that owns the default context, the request has run at once. Iterating the
      // loop here lets the chooser's response arrive; a blocking get() alone would never return.
      while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        g_main_context_iteration(nullptr, TRUE);
      }
    }
    return answer.get();
  }

  std::function<GtkWindow*()> parent_;
};

}  // namespace

std::shared_ptr<Dialogs> make_native_dialogs(std::function<GtkWindow*()> parent) {
  return std::make_shared<NativeDialogs>(std::move(parent));
}

}  // namespace halvane_lib
