#pragma once
// The only road to the online studio service: one JSON POST over HTTPS to a path under the built-in
// origin, the answer read within a size limit and every failure turned into one fixed sentence.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

struct Curl_URL;

namespace halvane_lib::service {

// Built in on purpose: no file, argument or environment value can point the client elsewhere.
inline constexpr const char* kServiceOrigin = "https://studio.halvane.app";

inline constexpr const char* kInvalidAddress = "Invalid Studio service address.";
inline constexpr const char* kNotFixedOrigin = "Studio service must use a fixed HTTPS origin.";
inline constexpr const char* kCannotPrepare = "Cannot prepare secure Studio connection.";
inline constexpr const char* kInvalidEndpoint = "Invalid Studio endpoint.";
inline constexpr const char* kUnreachable = "Studio could not be reached. Local playback is unaffected.";
inline constexpr const char* kInterrupted = "Studio response was interrupted.";
inline constexpr const char* kTooLarge = "Studio response exceeded the allowed size.";
inline constexpr const char* kInvalidResponse = "Invalid Studio response.";
inline constexpr const char* kNotCompleted = "Studio could not complete this request.";

// A parsed URL (curl's URL handle); the host keeps the case it was written in.
class ServiceUrl {
 public:
  explicit ServiceUrl(Curl_URL* handle);
  ServiceUrl(ServiceUrl&&) noexcept;
  ServiceUrl& operator=(ServiceUrl&&) noexcept;
  ~ServiceUrl();

  std::string text() const;
  std::string host() const;
  std::string port() const;  // empty when none is written
  // `path` must begin with exactly one "/"; it replaces the origin's path and the result must stay on the
  // origin's scheme, host and port. Otherwise "Invalid Studio endpoint.".
  Result<ServiceUrl> resolve(std::string_view path) const;

 private:
  struct Release {
    void operator()(Curl_URL* handle) const;
  };
  std::unique_ptr<Curl_URL, Release> handle_;
  friend Result<ServiceUrl> check_origin(std::string_view origin);
};

// Parses `origin` and checks that it is a bare HTTPS origin: no user name, no password, the path "/",
// no query and no fragment (the port is not examined).
Result<ServiceUrl> check_origin(std::string_view origin);

// The built-in origin, parsed and checked.
Result<ServiceUrl> configuration();

// What a call may use besides the origin. Production uses the defaults; tests shorten the limits and trust
// the certificate authority they made for a loopback server.
struct TransportSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // Until the response head has arrived (connection included), and again for each read of the body.
  std::chrono::milliseconds request_timeout{55'000};
  std::size_t max_body_bytes = 256'000;  // read through a limit one byte larger
  std::size_t max_error_text_bytes = 500;
  std::optional<std::filesystem::path> extra_ca_file;
  bool use_system_proxy = true;
};

// Posts `body` as compact JSON to `path` under `origin`. The answer's JSON value, or the message.
Result<Json> post_to(std::string_view origin, std::string_view path, const Json& body,
                     const std::optional<std::string>& access_token, const TransportSettings& settings);

// The product's call: the built-in origin with the default settings.
Result<Json> post(std::string_view path, const Json& body, const std::optional<std::string>& access_token);

}  // namespace halvane_lib::service
