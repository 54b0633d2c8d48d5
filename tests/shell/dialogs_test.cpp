/*
 * Tests the save-name rule, the scripted answer format and ScriptedDialogs. with_filter_extension
 * adds the filter's extension only when the file name has no dot. parse_scripted_answer accepts
 * exactly one of a path string, dismiss true or nonPath true. ScriptedDialogs takes one script
 * line per dialog call and skips blank lines. An unreadable line, or a script that has run out,
 * reads as dismissed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "lib/shell/dialogs.hpp"

namespace halvane_lib {
namespace {

TEST(SaveName, FilterExtensionIsAddedOnlyWhenTheNameHasNoDot) {
  const FileFilter wav{"WAV audio", {"wav"}};
  struct Case {
    const char* chosen;
    const char* saved;
  };
  // Only the final component counts: a dot in a folder name does not stop the extension, but any
  // dot in the file name does, even a trailing or leading one. Case and other extensions are left
  // as they are.
  const Case cases[] = {
      {"/music/set", "/music/set.wav"},
      {"/music/set.wav", "/music/set.wav"},
      {"/music/set.WAV", "/music/set.WAV"},
      {"/music/set.mp3", "/music/set.mp3"},
      {"/music/set.", "/music/set."},
      {"/music/.hidden", "/music/.hidden"},
      {"/music.d/set", "/music.d/set.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_filter_extension(c.chosen, wav).string(), c.saved) << c.chosen;
  // A filter with no extensions leaves the name unchanged.
  EXPECT_EQ(with_filter_extension("/music/set", FileFilter{"Any", {}}).string(), "/music/set");
}

TEST(ScriptedAnswers, Lines) {
  auto path = parse_scripted_answer(R"({"path": "/tmp/a.wav"})");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->kind, DialogChoice::Kind::path);
  EXPECT_EQ(path->path, "/tmp/a.wav");
  EXPECT_EQ(parse_scripted_answer(R"({"dismiss": true})")->kind, DialogChoice::Kind::dismissed);
  EXPECT_EQ(parse_scripted_answer(R"({"nonPath": true})")->kind, DialogChoice::Kind::not_a_path);
  // Wrong types, a false dismiss, two keys together, unknown keys and non-JSON text all give no
  // value.
  for (const char* bad : {"", "[]", R"({"path": 3})", R"({"dismiss": false})", R"({"path": "/a", "dismiss": true})",
                          R"({"other": true})", "not json"}) {
    EXPECT_FALSE(parse_scripted_answer(bad).has_value()) << bad;
  }
}

TEST(ScriptedDialogs, AnswersInOrderThenDismisses) {
  auto script = std::filesystem::temp_directory_path() / ("halvane-dialogs-" + std::to_string(::getpid()));
  // The blank line after the first answer is skipped, since the second call still receives
  // /out/set.
  std::ofstream(script) << R"({"path": "/music/in"})" << "\n\n"
                        << R"({"path": "/out/set"})" << "\n"
                        << R"({"nonPath": true})" << "\n"
                        << "garbage\n"
                        << R"({"dismiss": true})" << "\n";
  ScriptedDialogs dialogs(script);
  auto folder = dialogs.choose_folder();
  EXPECT_EQ(folder.kind, DialogChoice::Kind::path);
  EXPECT_EQ(folder.path, "/music/in");
  auto saved = dialogs.save_file({"CSV", {"csv"}}, "set.csv");
  EXPECT_EQ(saved.kind, DialogChoice::Kind::path);
  // The scripted save path gains the filter's csv extension, following the same rule as
  // with_filter_extension.
  EXPECT_EQ(saved.path, "/out/set.csv");
  EXPECT_EQ(dialogs.open_file({"Audio", {"wav"}}).kind, DialogChoice::Kind::not_a_path);
  EXPECT_EQ(dialogs.open_file({"Audio", {"wav"}}).kind, DialogChoice::Kind::dismissed);  // unreadable line
  EXPECT_EQ(dialogs.choose_folder().kind, DialogChoice::Kind::dismissed);
  EXPECT_EQ(dialogs.choose_folder().kind, DialogChoice::Kind::dismissed);  // script used up
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace halvane_lib
