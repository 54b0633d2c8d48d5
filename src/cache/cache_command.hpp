#pragma once
#include <memory>

#include "cache/cache_dir.hpp"
#include "cache/cache_request.hpp"
#include "cache/cache_store.hpp"
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {

void studio_cache(CommandCall call);

namespace cache {
inline constexpr const char* kCacheUnavailable = "Local cache unavailable. Restart the app.";

// The blocking task of one cache request: the operation runs while the lock of `CacheDir` is held, so a
// failure inside it leaves the lock poisoned and every later request answers "Local cache unavailable.".
Result<Json> cache_worker(std::shared_ptr<CacheDir> dir, CacheRequest request, const CacheSeams& seams = {});
}  // namespace cache

}  // namespace halvane_lib
