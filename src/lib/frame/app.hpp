#pragma once
// What command handlers get of the desktop shell: the registry of shared states, the native dialogs and
// events to the page. The GTK adapter provides the real dialogs and events; tests provide their own.
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"

namespace halvane_lib {

struct FileFilter {
  std::string name;                     // "WAV audio"
  std::vector<std::string> extensions;  // without dots: {"wav"}
};

struct DialogChoice {
  enum class Kind { path, dismissed, not_a_path };
  Kind kind = Kind::dismissed;
  std::filesystem::path path;
};

// Native pickers. Each call blocks the calling (pool) thread until the user chooses or dismisses.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual DialogChoice choose_folder() = 0;
  virtual DialogChoice open_file(const FileFilter& filter) = 0;
  virtual DialogChoice save_file(const FileFilter& filter, const std::string& suggested_name) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// At most one instance of each state type, registered during setup and never replaced.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [_, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.emplace_back(typeid(T));
    return inserted;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  std::vector<std::type_index> registration_order() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
  std::vector<std::type_index> order_;
};

struct App {
  StateRegistry states;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<EventSink> events;
  // Asks the shell to end the process with this code; the quit guard still decides.
  std::function<void(int)> request_exit;
};

}  // namespace halvane_lib
