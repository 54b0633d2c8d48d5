#include "media/analysis_command.hpp"

namespace halvane_lib {

void studio_analysis(CommandCall call) { call.answer(fail(kNotBuiltYet)); }

}  // namespace halvane_lib
