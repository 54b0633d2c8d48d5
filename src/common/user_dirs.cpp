/*
 * Locates the per-user data and cache directories from environment values supplied through an
 * EnvLookup. Each lookup prefers its XDG variable, falls back to HOME plus a fixed subpath, and
 * appends the app identifier.
 */
#include "common/user_dirs.hpp"

#include <cstdlib>

namespace halvane_lib {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

namespace {

Result<std::filesystem::path> base_dir(const EnvLookup& env, const char* xdg_name, const char* fallback) {
  // An XDG value that is empty or relative is passed over in favour of HOME rather than causing a
  // failure.
  if (auto xdg = env(xdg_name); xdg && !xdg->empty() && xdg->front() == '/') return std::filesystem::path(*xdg);
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/') return fail("No home directory found.");
  // Example: XDG_DATA_HOME unset and HOME=/home/u give /home/u/.local/share, then
  // app.halvane.studio is appended.
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

Result<std::filesystem::path> user_data_dir(const EnvLookup& env) {
  auto base = base_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> user_cache_dir(const EnvLookup& env) {
  auto base = base_dir(env, "XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return *base / kAppIdentifier;
}

}  // namespace halvane_lib
