/*
 * Builds the app's shared states in a fixed order and then installs the menu. Only a missing cache
 * or data directory stops setup early; a workspace that fails to open is recorded in its state
 * instead.
 */
#include "lib/setup.hpp"

#include "cache/cache_dir.hpp"
#include "engine/engine_state.hpp"
#include "export/export_state.hpp"
#include "export/recording_state.hpp"
#include "lib/unsaved.hpp"
#include "media/analysis_jobs.hpp"
#include "service/service_state.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_lib {

Status app_setup(App& app, const SetupSeams& seams) {
  auto cache = user_cache_dir(seams.env);
  if (!cache) return fail(cache.error());
  // manage keeps the first registration of a type and returns false for any later one. Its result
  // is ignored throughout this function.
  app.states.manage(std::make_shared<CacheDir>(*cache / "records-v1"));

  auto data = user_data_dir(seams.env);
  if (!data) return fail(data.error());
  auto workspace_state = std::make_shared<WorkspaceState>();
  // When opening fails, the error text is stored as `open_failure` and setup carries on with no
  // workspace.
  if (auto opened = seams.open_workspace(*data / "projects-v1")) {
    workspace_state->workspace = *opened;
  } else {
    workspace_state->open_failure = opened.error();
  }
  app.states.manage(std::move(workspace_state));

  app.states.manage(std::make_shared<AnalysisJobs>());
  // An empty `create_engine` seam falls back to EngineState::create(), so tests can inject their
  // own engine.
  app.states.manage(seams.create_engine ? seams.create_engine() : engine::EngineState::create());
  app.states.manage(std::make_shared<export_::ExportState>());
  app.states.manage(std::make_shared<export_::RecordingState>());
  app.states.manage(std::make_shared<ServiceState>());
  app.states.manage(std::make_shared<Unsaved>());

  // The menu is installed last, and its status becomes setup's result.
  return seams.install_menu();
}

}  // namespace halvane_lib
