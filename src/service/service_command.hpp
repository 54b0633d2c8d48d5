#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {

void studio_service(CommandCall call);

namespace service {

inline constexpr const char* kServiceBusy = "Another Studio service request is in progress.";

struct ServiceRequest {
  std::string operation;  // "plan" or "refine"
  Json input;             // examined by the worker's checks, not by the reader
};

// Reads the page's `request`; the refusal is the reader's text.
Result<ServiceRequest> read_service_request(const Json& value);

// How the worker reaches the service: the path, the body and the access token.
using Transport = std::function<Result<Json>(std::string_view, const Json&, const std::optional<std::string>&)>;

// The blocking work of one accepted request: its check, then the post.
Result<Json> service_worker(const ServiceRequest& request, const Transport& transport);

// studio_service with the transport given; the command itself passes the product's post.
void serve_service_call(CommandCall call, Transport transport);

}  // namespace service

}  // namespace halvane_lib
