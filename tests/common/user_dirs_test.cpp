/*
 * Tests how user data and cache directories are derived from an injected environment lookup. XDG
 * values are used only when they are absolute paths; otherwise the HOME-based defaults apply. With
 * no usable base, the result is an error.
 */
#include "common/user_dirs.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace halvane_lib;

namespace {
// The map is captured by value, so the lookup stays valid after the argument map is gone.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(UserDirs, XdgValuesCountOnlyWhenAbsolute) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data;
    std::string cache;
  };
  // A relative XDG_DATA_HOME and an empty XDG_CACHE_HOME are both ignored in favour of the HOME
  // defaults.
  const Case cases[] = {
      {{{"HOME", "/home/dj"}}, "/home/dj/.local/share/app.halvane.studio", "/home/dj/.cache/app.halvane.studio"},
      {{{"HOME", "/home/dj"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       "/d/app.halvane.studio", "/c/app.halvane.studio"},
      {{{"HOME", "/home/dj"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       "/home/dj/.local/share/app.halvane.studio", "/home/dj/.cache/app.halvane.studio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_data_dir(env_of(c.env)).value(), c.data);
    EXPECT_EQ(user_cache_dir(env_of(c.env)).value(), c.cache);
  }
}

TEST(UserDirs, NoHomeIsAnError) {
  // No variables at all, or only a relative HOME, is an error, while an absolute XDG_CACHE_HOME is
  // enough even without HOME.
  EXPECT_FALSE(user_data_dir(env_of({})));
  EXPECT_FALSE(user_cache_dir(env_of({{"HOME", "relative"}})));
  EXPECT_TRUE(user_cache_dir(env_of({{"XDG_CACHE_HOME", "/c"}})));
}
