#pragma once
// The closed shapes of what may leave the machine for the studio service. Checked in full before anything
// is sent: a catalog carries opaque track ids and measured metadata only, never names or paths.
#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::service {

inline constexpr std::size_t kMaxPlanRequestBytes = 128'000;

// The planning request of "plan": success, or the message that names the first fault.
Status validate_plan_input(const Json& input);

// The brief request of "refine": exactly {"brief": text of 1 to 4000 characters}.
Status validate_refine_input(const Json& input);

}  // namespace halvane_lib::service
