/*
 * Tests app_setup with seams that point home at a directory that does not exist. The eight states
 * must be registered in a fixed order, and a workspace that fails to open must be kept as a
 * message instead of stopping setup. A missing home directory or a failed menu install makes setup
 * itself fail.
 */
#include <gtest/gtest.h>

#include "cache/cache_dir.hpp"
#include "core_fixture.hpp"
#include "engine/engine_state.hpp"
#include "export/export_state.hpp"
#include "export/recording_state.hpp"
#include "lib/unsaved.hpp"
#include "media/analysis_jobs.hpp"
#include "service/service_state.hpp"
#include "workspace/workspace_state.hpp"

using namespace halvane_lib;
using namespace halvane_test;

TEST(Setup, RegistersTheEightStatesInOrderAndKeepsAFailedOpeningAsAMessage) {
  auto app = make_app();
  std::vector<std::type_index> expected{typeid(CacheDir),           typeid(WorkspaceState),
                                        typeid(AnalysisJobs),       typeid(engine::EngineState),
                                        typeid(export_::ExportState), typeid(export_::RecordingState),
                                        typeid(ServiceState),       typeid(Unsaved)};
  EXPECT_EQ(app->states.registration_order(), expected);
  // With the nonexistent home the workspace cannot open, yet setup went on and stored the failure
  // text for later reads.
  auto workspace = app->states.get<WorkspaceState>()->get();
  ASSERT_FALSE(workspace);
  EXPECT_EQ(workspace.error(), "Project storage could not be opened.");
  EXPECT_EQ(**app->states.get<CacheDir>()->path.lock(),
            "/nonexistent-home-for-tests/.cache/app.halvane.studio/records-v1");
  EXPECT_FALSE(app->states.get<Unsaved>()->dirty.load());
}

TEST(Setup, TheWorkspaceOpensInProjectsV1OfTheDataDirectory) {
  auto seams = quiet_seams();
  std::filesystem::path asked;
  // The seam records the path it was asked for; its failure must not make app_setup fail.
  seams.open_workspace = [&](const std::filesystem::path& p) -> Result<std::shared_ptr<workspace::Workspace>> {
    asked = p;
    return fail("x");
  };
  App app;
  ASSERT_TRUE(app_setup(app, seams));
  EXPECT_EQ(asked, "/nonexistent-home-for-tests/.local/share/app.halvane.studio/projects-v1");
}

TEST(Setup, NoHomeDirectoryStopsSetupAndAMenuErrorIsReturned) {
  auto seams = quiet_seams();
  // Every environment lookup answers nothing, so no home directory is found and setup stops before
  // it registers any state.
  seams.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  App app;
  EXPECT_FALSE(app_setup(app, seams));
  EXPECT_TRUE(app.states.registration_order().empty());

  auto menu_fails = quiet_seams();
  menu_fails.install_menu = [] { return Status(fail("menu could not be installed")); };
  App other;
  // The menu error is returned word for word as the setup result.
  auto result = app_setup(other, menu_fails);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "menu could not be installed");
}
