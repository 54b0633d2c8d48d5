/*
 * Handles the page's studio-service command. The request is read into an operation and an
 * unchecked input. A shared busy flag then admits one request at a time, and a blocking worker
 * checks the input and posts it through the transport it is given. studio_service supplies post as
 * that transport.
 */
#include "service/service_command.hpp"

#include <array>
#include <memory>
#include <utility>

#include "common/request_reader.hpp"
#include "common/scope_exit.hpp"
#include "service/request_checks.hpp"
#include "service/service_state.hpp"
#include "service/service_transport.hpp"

namespace halvane_lib {

namespace service {

namespace {
constexpr std::array<std::string_view, 2> kOperations = {"plan", "refine"};
// Field reader that accepts any JSON value as it stands.
Result<Json> any_value(const Json& value) { return value; }
}  // namespace

// The operation must be one of kOperations; "input" is then required and may hold any value.
Result<ServiceRequest> read_service_request(const Json& value) {
  auto operation = reader::read_operation(value, "internally tagged enum Request", kOperations);
  if (!operation) return fail(operation.error());
  ServiceRequest request{std::move(*operation), Json()};
  if (auto read = reader::read_fields(value, {reader::required("input", request.input, any_value)}, "operation");
      !read) {
    return fail(read.error());
  }
  return request;
}

Result<Json> service_worker(const ServiceRequest& request, const Transport& transport) {
  // This build has no source of an access token, so requests go without one.
  const std::optional<std::string> access_token;
  // The reader admits only "plan" and "refine", so every request that is not "plan" is checked and
  // posted as a brief.
  if (request.operation == "plan") {
    if (auto checked = validate_plan_input(request.input); !checked) return fail(checked.error());
    return transport("/api/studio/plan", request.input, access_token);
  }
  if (auto checked = validate_refine_input(request.input); !checked) return fail(checked.error());
  return transport("/api/studio/brief", request.input, access_token);
}

void serve_service_call(CommandCall call, Transport transport) {
  auto state = state_argument<ServiceState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto request = page_argument(call, "request", read_service_request);
  if (!request) return call.answer(fail(request.error()));

  std::shared_ptr<std::atomic<bool>> busy = (*state)->busy;
  // A second call while one is running is answered at once with kServiceBusy; it is not queued.
  if (!OnceAtATime::try_set(*busy)) return call.answer(fail(kServiceBusy));
  // The claim ends inside the task, so `busy` is clear before the answer goes out; if the task never
  // runs, dropping it clears the flag all the same.
  auto claim = std::make_shared<OnceAtATime::Claim>(busy.get());
  // The task captures `busy` as well as the claim. This keeps the atomic alive for the claim's raw
  // pointer even if the state is released first.
  run_worker(call,
             [claim = std::move(claim), busy, request = std::move(*request),
              transport = std::move(transport)]() mutable -> Answer {
               ScopeExit release([&claim] { claim->release(); });
               return service_worker(request, transport);
             });
}

}  // namespace service

void studio_service(CommandCall call) { service::serve_service_call(std::move(call), service::post); }

}  // namespace halvane_lib
