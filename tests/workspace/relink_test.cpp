/*
 * Checks relinking a stranded track to a file at a new location. Each test opens a workspace,
 * imports two byte-identical files, and stores an analysis for each whose source hash is the
 * SHA-256 of that content. A relink to the same content is accepted, and other content is refused
 * with a fixed message. Refusals are checked to leave the track row unchanged in every column. The
 * command layer is driven through scripted dialog outcomes.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
constexpr const char* kNotMatching =
    "Selected audio does not match the original track. Project references were preserved.";

class Relink : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = open_workspace(temp.path() / "ws");
    ASSERT_TRUE(workspace);
    root = fs::canonical(temp.path());
    // More than one 65,536-byte read, so the digest spans several reads.
    content_a = std::string(200000, 'a') + "end of A";
    write_file(root / "music" / "a.wav", content_a);
    // b.wav gets the same bytes as a.wav, so it matches by content but is still refused because it
    // is already imported as another track.
    write_file(root / "music" / "b.wav", content_a);
    // raw.wav never gets an analysis, which gives the never-analysed refusal case.
    write_file(root / "music" / "raw.wav", "never analysed");
    ASSERT_TRUE(import_directory(*workspace, root / "music"));
    a = track_id(root / "music" / "a.wav");
    b = track_id(root / "music" / "b.wav");
    ASSERT_TRUE(workspace->analysis(a, analysis_value(30, sha256_hex(content_a))));
    ASSERT_TRUE(workspace->analysis(b, analysis_value(30, sha256_hex(content_a))));
  }
  // Reads the row straight from SQLite, not through the workspace, so before and after snapshots
  // see every stored column.
  std::string row(const std::string& id) {
    return RawDb(temp.path() / "ws" / "workspace.sqlite3")
        .rows("SELECT id,path,name,source,relative_path,fingerprint,analysis,error FROM tracks WHERE id='" + id + "'");
  }

  TempDir temp;
  fs::path root;
  std::string content_a, a, b;
  std::shared_ptr<Workspace> workspace;
};

TEST_F(Relink, ACopyElsewhereKeepsTheIdAndAnalysisAndBecomesUsable) {
  write_file(root / "moved" / "renamed.bin", content_a);
  fs::remove(root / "music" / "a.wav");
  ASSERT_FALSE(workspace->track_path(a));  // stranded
  // Planting an error here shows that a successful relink resets it to NULL.
  RawDb(temp.path() / "ws" / "workspace.sqlite3").exec("UPDATE tracks SET error='earlier failure' WHERE id='" + a + "'");

  // The chosen path has a "." segment, and the row is expected to store it without that segment.
  ASSERT_TRUE(workspace->relink(a, root / "moved" / "." / "renamed.bin"));
  const fs::path moved = root / "moved" / "renamed.bin";
  // The id, the old name a.wav and the analysis are kept. Path and fingerprint follow the new
  // file, source becomes "Relinked music", and relative path becomes the bare file name.
  EXPECT_EQ(row(a), a + "|" + moved.native() + "|a.wav|Relinked music|renamed.bin|" +
                        track_fingerprint(moved).value() + "|" + write_json(analysis_value(30, sha256_hex(content_a))) +
                        "|<null>");
  EXPECT_EQ(workspace->track_path(a).value(), moved.native());
  // Relinking to its own current path is fine too.
  EXPECT_TRUE(workspace->relink(a, moved));
}

TEST_F(Relink, RefusalsChangeNothing) {
  write_file(root / "other" / "a.wav", "different content");
  fs::create_directories(root / "folder.wav");
  const std::string id_raw = track_id(root / "music" / "raw.wav");
  const struct {
    const char* label;
    std::string id;
    fs::path chosen;
    const char* expected;
  } cases[] = {
      {"different content", a, root / "other" / "a.wav", kNotMatching},
      {"never analysed", id_raw, root / "music" / "raw.wav",
       "Relinking requires a saved analysis fingerprint. Reimport unanalyzed music instead."},
      {"another track's location", a, root / "music" / "b.wav",
       "This location is already imported as another track. No references were changed."},
      {"unknown id", std::string(64, '0'), root / "music" / "a.wav", kDbMessage},
      {"a folder", a, root / "folder.wav", "Select an audio file."},
      {"missing file", a, root / "nothing.wav", "Selected music is unavailable."},
  };
  // Each case takes a snapshot of the row first, so a refusal that touched any column fails the
  // last check.
  for (const auto& c : cases) {
    const std::string before = row(c.id);
    auto relinked = workspace->relink(c.id, c.chosen);
    ASSERT_FALSE(relinked) << c.label;
    EXPECT_EQ(relinked.error(), c.expected) << c.label;
    EXPECT_EQ(row(c.id), before) << c.label;
  }
}

TEST_F(Relink, APoisonedLockAnswersStorageBusy) {
  write_file(root / "copy.wav", content_a);
  // After poison(), relink answers the busy text rather than the database message.
  workspace->database().poison();
  EXPECT_EQ(workspace->relink(a, root / "copy.wav").error(), "Project storage busy.");
}

// Queued dialog outcomes are used one per relink call, in order: a dismissal answers false, a
// non-path choice answers an error, and a path performs the relink.
TEST_F(Relink, TheCommandUsesTheAudioFilterAndItsThreeOutcomes) {
  CommandApp app(workspace);
  write_file(root / "copy.wav", content_a);
  app.dialogs->push_dismissed();
  app.dialogs->push_not_a_path();
  app.dialogs->push_path(root / "copy.wav");
  EXPECT_EQ(answer_text(app.relink(a)), "false");
  EXPECT_EQ(app.dialogs->last_filter().name, "Audio");
  EXPECT_EQ(app.dialogs->last_filter().extensions, (std::vector<std::string>{"wav", "aif", "aiff", "mp3", "flac"}));
  EXPECT_EQ(answer_text(app.relink(a)), "error: Invalid music selection.");
  EXPECT_EQ(answer_text(app.relink(a)), "true");
  EXPECT_EQ(workspace->track_path(a).value(), (root / "copy.wav").native());
  // Malformed arguments are answered with the argument-parser text, which names the key and the
  // command.
  EXPECT_EQ(answer_text(app.call(studio_relink, "studio_relink", "{}")),
            "error: invalid args `id` for command `studio_relink`: command studio_relink missing required key id");
  EXPECT_EQ(answer_text(app.call(studio_relink, "studio_relink", R"({"id":5})")),
            "error: invalid args `id` for command `studio_relink`: invalid type: integer `5`, expected a string");

  // A CommandApp built without a workspace answers relink with the opening error it was given.
  CommandApp failed(nullptr, "Project integrity check failed. Preserve the database and contact support.");
  EXPECT_EQ(answer_text(failed.relink(a)),
            "error: Project integrity check failed. Preserve the database and contact support.");
}

}  // namespace
