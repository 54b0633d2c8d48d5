#pragma once
// The native pickers that command workers call and wait on, and the scripted stand-in of test builds.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "lib/frame/app.hpp"

typedef struct _GtkWindow GtkWindow;

namespace halvane_lib {

// A saved file whose chosen name holds no "." at all gets the filter's first extension, as the
// platform's save panel would have added it.
std::filesystem::path with_filter_extension(const std::filesystem::path& chosen, const FileFilter& filter);

// One line of a dialog script: {"path": "/abs/path"}, {"dismiss": true} or {"nonPath": true}.
Result<DialogChoice> parse_scripted_answer(std::string_view line);

// Answers from a file, one JSON answer per line, in order; once they run out, every dialog is dismissed.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(std::filesystem::path script) : script_(std::move(script)) {}
  DialogChoice choose_folder() override { return next(); }
  DialogChoice open_file(const FileFilter&) override { return next(); }
  DialogChoice save_file(const FileFilter& filter, const std::string& suggested_name) override;

 private:
  DialogChoice next();
  std::filesystem::path script_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::string> lines_;
  std::size_t used_ = 0;
};

// GtkFileChooserNative on the main thread; the calling thread waits for the answer. `parent` gives the
// window the dialogs belong to (it may be null before the window exists).
std::shared_ptr<Dialogs> make_native_dialogs(std::function<GtkWindow*()> parent);

}  // namespace halvane_lib
