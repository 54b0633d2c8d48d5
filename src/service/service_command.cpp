#include "service/service_command.hpp"

namespace halvane_lib {

void studio_service(CommandCall call) { call.answer(fail(kNotBuiltYet)); }

}  // namespace halvane_lib
