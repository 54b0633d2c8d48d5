/*
 * Tests the asset-embedding tool in two ways: it calls the inline-script detector directly, and it
 * runs the built tool as a child process against a temporary dist directory. The tool must refuse
 * a page that has an inline script or no index.html. Otherwise it writes a C++ table holding the
 * asset keys, the script digests and a named accessor function.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "embed_assets_lib.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InlineScriptDetection, Cases) {
  struct Case {
    const char* html;
    bool inline_script;
  };
  // A script tag counts as external only when it has a real src attribute and an empty body; any
  // body, or an attribute such as data-src, makes it inline. Tag names match case-insensitively, a
  // newline may separate attributes, and longer names such as scripture are not script tags.
  const Case cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index.js"></script>)", false},
      {R"(<SCRIPT SRC='/a.js'></SCRIPT>)", false},
      {R"(<script src=/a.js></script><link rel="stylesheet" href="/a.css">)", false},
      {R"(<script>alert(1)</script>)", true},
      {R"(<script type="module">import "/a.js";</script>)", true},
      {R"(<script src="/a.js">console.log(1)</script>)", true},
      {R"(<script data-src="/a.js"></script>)", true},
      {"<script\nsrc=\"/a.js\"></script>", false},
      {R"(<p>no scripts</p>)", false},
      {R"(<scripture>text</scripture>)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halvane_tools::find_inline_script(c.html).has_value(), c.inline_script) << c.html;
  }
}

struct ToolRun {
  int exit_code;
  std::string output;
};

ToolRun run_tool(const fs::path& dist, const fs::path& out) {
  // Each argument is wrapped in single quotes for the shell, and stderr is merged into the
  // captured output; 'table_fn' names the accessor that the generated file defines.
  std::string command = std::string("'") + HALVANE_EMBED_TOOL + "' '" + dist.string() + "' '" + out.string() +
                        "' table_fn 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  int status = pclose(pipe);
  // A run that does not end with a normal exit reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class Embedder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes from sharing a directory, and the removal
    // clears leftovers from an earlier run.
    dir = fs::temp_directory_path() / ("halvane-embed-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dist/assets");
    std::ofstream(dir / "dist/assets/app.js") << "console.log('page');\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Embedder, RefusesADocumentWithAnInlineScript) {
  std::ofstream(dir / "dist/index.html") << "<!doctype html><html><head><script src=\"/assets/app.js\"></script>"
                                            "</head><body><script>document.title = 'x';</script></body></html>";
  auto run = run_tool(dir / "dist", dir / "table.cpp");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("/index.html holds an inline script at line 1"), std::string::npos) << run.output;
  // A refused page leaves no partial table file behind.
  EXPECT_FALSE(fs::exists(dir / "table.cpp"));
}

TEST_F(Embedder, WritesTheTableForACleanPage) {
  std::ofstream(dir / "dist/index.html") << "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script>";
  auto run = run_tool(dir / "dist", dir / "table.cpp");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::ifstream in(dir / "table.cpp");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"/assets/app.js\""), std::string::npos);
  EXPECT_NE(text.find(halvane_tools::script_digest_source("console.log('page');\n")), std::string::npos);
  EXPECT_NE(text.find("const AssetTable& table_fn()"), std::string::npos);
}

TEST_F(Embedder, RefusesAPageWithoutIndex) {
  auto run = run_tool(dir / "dist", dir / "table.cpp");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("has no index.html"), std::string::npos) << run.output;
}

}  // namespace
