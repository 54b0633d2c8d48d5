/*
 * Reads the `state` and `request` arguments of a cache command on the calling thread, then runs
 * the operation as a worker task that holds the directory's lock throughout.
 */
#include "cache/cache_command.hpp"

#include <utility>

namespace halvane_lib {

namespace cache {

Result<Json> cache_worker(std::shared_ptr<CacheDir> dir, CacheRequest request, const CacheSeams& seams) {
  auto path = dir->path.lock();
  // A lock poisoned by an earlier failed holder refuses here, before any file is touched.
  if (!path) return fail(kCacheUnavailable);
  return run(**path, std::move(request), seams);
}

}  // namespace cache

void studio_cache(CommandCall call) {
  auto state = state_argument<CacheDir>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto request = page_argument(call, "request", cache::read_cache_request);
  if (!request) return call.answer(fail(request.error()));
  run_worker(call, [dir = std::move(*state), request = std::move(*request)]() -> Answer {
    return cache::cache_worker(dir, request);
  });
}

}  // namespace halvane_lib
