/*
 * Tests saving a CSV set list through the studio_save_set_list command and its worker. The command
 * checks the contents and the suggested filename, shows a save dialog that the fixture scripts,
 * then writes the chosen file through a Destination. Boundary cases cover content size, the
 * header, the byte-order mark, name length, path separators and the extension, both before the
 * dialog is shown and after the user has chosen. call_save drives the command the way the
 * dispatcher does and waits for its single reply. The failure tests check which files each failed
 * step leaves behind.
 */
#include "export/set_list.hpp"

#include <gtest/gtest.h>

#include <future>

#include "export/export_commands.hpp"
#include "export_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;

namespace {

// 19 bytes in all: the three leading bytes that the "no byte-order mark" case strips, followed by
// the quoted Set and Position header.
const std::string kHead = "\xEF\xBB\xBF\"Set\",\"Position\"";

std::string csv_of_size(std::size_t size) {
  // Pads the header with x, putting a newline at every size that is a multiple of 40, then trims
  // the text to exactly the requested size. A size under 19 cuts into the header itself.
  std::string text = kHead;
  while (text.size() < size) text += text.size() % 40 == 0 ? '\n' : 'x';
  text.resize(size);
  return text;
}

// The name is exactly size bytes long: size - 4 copies of n followed by ".csv".
std::string name_of_size(std::size_t size) { return std::string(size - 4, 'n') + ".csv"; }

// Runs the command as the dispatcher would and waits for its one answer.
Answer call_save(const std::shared_ptr<App>& app, Json args) {
  // The Reply fulfils the promise, so the first answer reaches the test. The 30-second wait turns
  // a command that never answers into a "no answer" failure instead of a hang.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall call("studio_save_set_list", std::move(args), app,
                   Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Set list export failed."));
  studio_save_set_list(std::move(call));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
  return future.get();
}

struct Fixture {
  TempDir dir;
  // The scripted dialogs are shared with the App, so each test queues the dialog's answer
  // beforehand and can count the questions afterwards.
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<App> app = std::make_shared<App>();
  Fixture() { app->dialogs = dialogs; }
};

TEST(SetList, BoundariesThroughTheCommand) {
  struct Case {
    std::string label;
    std::string contents;
    std::string filename;
    std::string chosen;   // the name the user keeps in the dialog; empty: the suggestion
    std::string answer;   // "true" or the message
    bool dialog_shown;
  };
  // Bytes 4 to 6 are the S, e and t of "Set" (byte 3 is its opening quote), so this lowers the
  // header's first letter and nothing else.
  std::string lower_head = csv_of_size(40);
  lower_head.replace(4, 3, "set");
  // Contents between 19 bytes and 4 MiB (4,194,304 bytes) are accepted. The suggested name may be
  // up to 400 bytes and must end in lower-case .csv with no slash or backslash. Any name chosen in
  // the dialog must also end in .csv after a nonempty stem, and that check comes only after the
  // dialog has been shown.
  const Case cases[] = {
      {"19 bytes", csv_of_size(19), "set.csv", "", "true", true},
      {"18 bytes", kHead.substr(0, 18), "set.csv", "", "Invalid CSV set list.", false},
      {"4 MiB", csv_of_size(4'194'304), "set.csv", "", "true", true},
      {"4 MiB + 1", csv_of_size(4'194'305), "set.csv", "", "Invalid CSV set list.", false},
      {"lower-case header", lower_head, "set.csv", "", "Invalid CSV set list.", false},
      {"no byte-order mark", csv_of_size(40).substr(3), "set.csv", "", "Invalid CSV set list.", false},
      // Linux names stop at 255 bytes, so the dialog hands back a storable name for the long suggestion.
      {"400-byte name", csv_of_size(60), name_of_size(400), "long.csv", "true", true},
      {"401-byte name", csv_of_size(60), name_of_size(401), "", "Invalid set list filename.", false},
      {"slash", csv_of_size(60), "a/b.csv", "", "Invalid set list filename.", false},
      {"backslash", csv_of_size(60), "a\\b.csv", "", "Invalid set list filename.", false},
      {"upper-case extension", csv_of_size(60), "set.CSV", "", "Invalid set list filename.", false},
      {"other extension", csv_of_size(60), "set.txt", "", "Invalid set list filename.", false},
      {"bare .csv suggested", csv_of_size(60), ".csv", "bare.csv", "true", true},
      {"chosen without .csv", csv_of_size(60), "set.csv", "set", "Choose a file ending in .csv.", true},
      {"chosen upper case", csv_of_size(60), "set.csv", "set.CSV", "Choose a file ending in .csv.", true},
      {"chosen other extension", csv_of_size(60), "set.csv", "set.txt", "Choose a file ending in .csv.", true},
      {"chosen bare .csv", csv_of_size(60), "set.csv", ".csv", "Choose a file ending in .csv.", true},
      {"chosen ends in a dot", csv_of_size(60), "set.csv", "set.csv.", "Choose a file ending in .csv.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    // Unless the case names a chosen file, the dialog hands back the suggestion itself, placed
    // inside the test directory.
    fs::path chosen = f.dir / (c.chosen.empty() ? c.filename : c.chosen);
    f.dialogs->push_path(chosen);
    auto answer = call_save(f.app, Json{{"contents", c.contents}, {"filename", c.filename}});
    if (c.answer == "true") {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json(true));
      EXPECT_EQ(read_file(chosen), c.contents);
      EXPECT_EQ(f.dir.names(), std::vector<std::string>{chosen.filename().string()});
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.answer);
      EXPECT_TRUE(f.dir.names().empty());
    }
    // Argument and content errors are answered without showing the dialog; errors in the chosen
    // name are answered only after it has been shown.
    EXPECT_EQ(f.dialogs->asked(), c.dialog_shown ? 1u : 0u);
  }
}

TEST(SetList, DialogIsAskedWithTheCsvFilterAndSuggestion) {
  Fixture f;
  // Dismissing the dialog is answered with false rather than an error, and nothing is written.
  f.dialogs->push_dismiss();
  auto answer = call_save(f.app, Json{{"contents", csv_of_size(30)}, {"filename", "Friday set.csv"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json(false));
  ASSERT_EQ(f.dialogs->filters.size(), 1u);
  EXPECT_EQ(f.dialogs->filters[0].name, "CSV set list");
  EXPECT_EQ(f.dialogs->filters[0].extensions, std::vector<std::string>{"csv"});
  EXPECT_EQ(f.dialogs->suggestions[0], "Friday set.csv");
  EXPECT_TRUE(f.dir.names().empty());

  // A dialog result that is not a file path is reported as an invalid destination.
  f.dialogs->push_not_a_path();
  auto other = call_save(f.app, Json{{"contents", csv_of_size(30)}, {"filename", "Friday set.csv"}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Invalid export destination.");
}

TEST(SetList, ArgumentsAreReadInOrder) {
  Fixture f;
  // A missing contents key fails on contents before filename is looked at, and the message names
  // both the key and the command.
  auto missing = call_save(f.app, Json{{"filename", "set.csv"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `contents` for command `studio_save_set_list`: command studio_save_set_list missing "
            "required key contents");
  // A numeric filename fails type checking after contents has been read; only the start of that
  // message is fixed.
  auto wrong = call_save(f.app, Json{{"contents", csv_of_size(30)}, {"filename", 7}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().rfind("invalid args `filename` for command `studio_save_set_list`: invalid type: ", 0), 0u)
      << wrong.error();
  EXPECT_EQ(f.dialogs->asked(), 0u);
}

TEST(SetList, FailedWritesLeaveNothingUnlessRetentionIsSaid) {
  struct Case {
    std::string failing;
    std::string message;
    std::vector<std::string> left;  // "tmp" stands for the temporary file
  };
  // A failed write or fsync leaves nothing behind. A failed rename keeps the temporary file, as
  // its message says. A failed directory fsync comes after the rename, so only set.csv remains.
  const Case cases[] = {
      {"write", "Cannot write the set list.", {}},
      {"fsync", "Cannot flush the rendered file.", {}},
      {"rename", "Cannot publish the rendered file. The partial file was retained.", {"tmp"}},
      {"dir-fsync", "Cannot confirm the export directory was flushed.", {"set.csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    TempDir dir;
    ScriptedDialogs dialogs;
    dialogs.push_path(dir / "set.csv");
    FailingOps ops(c.failing);
    auto saved = set_list_worker(dialogs, csv_of_size(100), "set.csv", ops);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.message);
    auto names = dir.names();
    // Temporary names vary from run to run, so any ".hv-render-*.partial.wav" entry is replaced by
    // "tmp" before the comparison.
    for (auto& name : names) {
      if (name.rfind(".hv-render-", 0) == 0 && name.ends_with(".partial.wav")) name = "tmp";
    }
    EXPECT_EQ(names, c.left);
  }
}

TEST(SetList, TakenFileAnswersUnavailable) {
  TempDir dir;
  auto destination = Destination::create(dir / "set.csv", 10);
  ASSERT_TRUE(destination);
  // Taking the file out of the Destination makes write_set_list find no file, which it reports as
  // unavailable.
  auto taken = destination->take_file();
  auto written = write_set_list(*destination, csv_of_size(30));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Export file unavailable.");
}

}  // namespace
