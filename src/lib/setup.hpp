#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "common/result.hpp"
#include "common/user_dirs.hpp"
#include "lib/frame/app.hpp"
#include "workspace/workspace.hpp"

namespace halvane_lib {

namespace engine {
class EngineState;
}

// What setup reaches outside the process; tests replace it.
struct SetupSeams {
  EnvLookup env = process_env();
  std::function<Result<std::shared_ptr<workspace::Workspace>>(const std::filesystem::path&)> open_workspace =
      [](const std::filesystem::path& directory) { return workspace::Workspace::open(directory); };
  std::function<std::shared_ptr<engine::EngineState>()> create_engine;
  // Installs the application menu; the shell's own step, last of setup.
  std::function<Status()> install_menu = [] { return Status{}; };
};

// Registers the eight shared states in their fixed order, then installs the menu. A failed workspace
// opening is kept as the state's message, not returned.
Status app_setup(App& app, const SetupSeams& seams = {});

}  // namespace halvane_lib
