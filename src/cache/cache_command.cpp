#include "cache/cache_command.hpp"

#include "cache/cache_dir.hpp"

namespace halvane_lib {

void studio_cache(CommandCall call) { call.answer(fail(kNotBuiltYet)); }

}  // namespace halvane_lib
