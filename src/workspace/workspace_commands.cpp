#include "workspace/workspace_commands.hpp"

namespace halvane_lib {

void studio_workspace(CommandCall call) { call.answer(fail(kNotBuiltYet)); }
void studio_import(CommandCall call) { call.answer(fail(kNotBuiltYet)); }
void studio_relink(CommandCall call) { call.answer(fail(kNotBuiltYet)); }

}  // namespace halvane_lib
