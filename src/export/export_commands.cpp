#include "export/export_commands.hpp"

namespace halvane_lib {

void studio_export(CommandCall call) { call.answer(fail(kNotBuiltYet)); }
void studio_save_set_list(CommandCall call) { call.answer(fail(kNotBuiltYet)); }

}  // namespace halvane_lib
