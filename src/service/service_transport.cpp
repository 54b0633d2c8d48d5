/*
 * Posts one JSON body to a fixed https service over libcurl. check_origin accepts only a bare
 * https origin. ServiceUrl::resolve joins an absolute path to it and insists that scheme, host and
 * port stay the same. post_to configures a fresh easy handle whose header, body and progress
 * callbacks share one Exchange record. The answer is then judged in a fixed order: transfer
 * outcome, body size, strict JSON parse, and last the HTTP status.
 */
#include "service/service_transport.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

namespace halvane_lib::service {

namespace {

using Clock = std::chrono::steady_clock;

// One part of a URL: the text, or none when curl reports the part absent (or any other failure).
std::optional<std::string> url_part(Curl_URL* handle, CURLUPart part) {
  // The text curl allocates is copied and then freed with curl_free, so callers never hold curl
  // memory.
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Compares ASCII without regard to case. The length check comes first because strncasecmp compares
// only the first a.size() bytes.
bool host_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A header value may hold visible characters, spaces, tabs and bytes above ASCII; anything else could
// split the request.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// curl_global_init runs once per process under call_once. A failed init is remembered, and every
// later call reports false without retrying.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct EasyRelease {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListRelease {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange has seen so far; the callbacks fill it on the calling thread.
struct Exchange {
  Clock::time_point started = Clock::now();
  Clock::time_point last_read = started;
  Clock::duration limit;
  std::size_t read_limit;
  long status = 0;         // of the response whose head is being read
  bool head_done = false;  // the head of the final (non-1xx) response has arrived
  bool oversized = false;  // the body went past the read limit and reading stopped
  std::string body;
};

// A status line such as "HTTP/1.1 200 OK" yields 200, or 0 if the number does not parse. An
// interim 1xx response sets a status below 200, so its blank line does not end the head; the final
// response's status line then overwrites it. Returning the full count lets curl continue.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    long code = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
    }
    exchange.status = code;
  } else if ((line == "\r\n" || line == "\n") && exchange.status >= 200) {
    exchange.head_done = true;
    exchange.last_read = Clock::now();
  }
  return size * count;
}

// Keeps at most read_limit bytes. Example: with read_limit 11, a body of 9 bytes and 5 bytes
// offered, room is 2, so 2 bytes are kept and oversized is set. Returning 2 of 5 makes curl abort
// the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::size_t offered = size * count;
  std::size_t room = exchange.read_limit - std::min(exchange.read_limit, exchange.body.size());
  std::size_t taken = std::min(room, offered);
  exchange.body.append(data, taken);
  exchange.last_read = Clock::now();
  if (taken < offered) exchange.oversized = true;  // a short count makes curl stop reading
  return taken;
}

// curl has one total timeout only; the limits here restart when the head arrives and at every read.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Before the head arrives, the limit counts from the start of the transfer; afterwards it counts
  // from the latest head or body read. Returning 1 makes curl abort.
  auto& exchange = *static_cast<Exchange*>(user);
  auto since = exchange.head_done ? exchange.last_read : exchange.started;
  return Clock::now() - since > exchange.limit ? 1 : 0;
}

}  // namespace

void ServiceUrl::Release::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

ServiceUrl::ServiceUrl(Curl_URL* handle) : handle_(handle) {}
ServiceUrl::ServiceUrl(ServiceUrl&&) noexcept = default;
ServiceUrl& ServiceUrl::operator=(ServiceUrl&&) noexcept = default;
ServiceUrl::~ServiceUrl() = default;

// Each returns an empty string when curl reports the part absent; port() is empty for a URL
// without an explicit port.
std::string ServiceUrl::text() const { return url_part(handle_.get(), CURLUPART_URL).value_or(""); }
std::string ServiceUrl::host() const { return url_part(handle_.get(), CURLUPART_HOST).value_or(""); }
std::string ServiceUrl::port() const { return url_part(handle_.get(), CURLUPART_PORT).value_or(""); }

Result<ServiceUrl> ServiceUrl::resolve(std::string_view path) const {
  // "//other.host/x" would be a reference to another host; only a path of our own is allowed.
  if (!path.starts_with('/') || path.starts_with("//")) return fail(kInvalidEndpoint);
  ServiceUrl resolved(curl_url_dup(handle_.get()));
  if (!resolved.handle_) return fail(kInvalidEndpoint);
  std::string reference(path);
  if (curl_url_set(resolved.handle_.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
    return fail(kInvalidEndpoint);
  }
  if (url_part(resolved.handle_.get(), CURLUPART_SCHEME) != std::optional<std::string>("https") ||
      !host_equal(resolved.host(), host()) || resolved.port() != port()) {
    return fail(kInvalidEndpoint);
  }
  return resolved;
}

Result<ServiceUrl> check_origin(std::string_view origin) {
  ServiceUrl url(curl_url());
  std::string text(origin);
  // Any scheme parses, so that a wrong one is named as a broken rule rather than a broken address.
  if (!url.handle_ ||
      curl_url_set(url.handle_.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail(kInvalidAddress);
  }
  Curl_URL* handle = url.handle_.get();
  char* part = nullptr;
  if (url_part(handle, CURLUPART_SCHEME) != std::optional<std::string>("https")) return fail(kNotFixedOrigin);
  auto user = url_part(handle, CURLUPART_USER);
  if (user && !user->empty()) return fail(kNotFixedOrigin);
  if (curl_url_get(handle, CURLUPART_PASSWORD, &part, 0) != CURLUE_NO_PASSWORD) {
    curl_free(part);
    return fail(kNotFixedOrigin);
  }
  if (url_part(handle, CURLUPART_PATH) != std::optional<std::string>("/")) return fail(kNotFixedOrigin);
  if (curl_url_get(handle, CURLUPART_QUERY, &part, 0) != CURLUE_NO_QUERY) {
    curl_free(part);
    return fail(kNotFixedOrigin);
  }
  if (curl_url_get(handle, CURLUPART_FRAGMENT, &part, 0) != CURLUE_NO_FRAGMENT) {
    curl_free(part);
    return fail(kNotFixedOrigin);
  }
  return url;
}

Result<ServiceUrl> configuration() { return check_origin(kServiceOrigin); }

Result<Json> post_to(std::string_view origin, std::string_view path, const Json& body,
                     const std::optional<std::string>& access_token, const TransportSettings& settings) {
  auto parsed_origin = check_origin(origin);
  if (!parsed_origin) return fail(parsed_origin.error());

  // A new client for every call: nothing of one exchange survives into the next.
  if (!curl_ready()) return fail(kCannotPrepare);
  std::unique_ptr<CURL, EasyRelease> easy(curl_easy_init());
  if (!easy) return fail(kCannotPrepare);
  Exchange exchange;
  exchange.limit = settings.request_timeout;
  // With room for one byte over the limit, the size check below can see that the body overflowed.
  exchange.read_limit = settings.max_body_bytes + 1;
  CURL* handle = easy.get();
  // Only https is allowed, both for the request and for any redirect. Redirects are not followed
  // and HTTP/1.1 is forced. Certificates and host names are verified. Each call opens its own
  // connection, which is never reused. NOPROGRESS must be 0, or the progress callback and its
  // limits would never run.
  bool configured =
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())) ==
          CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (configured && settings.extra_ca_file) {
    configured = curl_easy_setopt(handle, CURLOPT_CAINFO, settings.extra_ca_file->c_str()) == CURLE_OK;
  }
  // An empty CURLOPT_PROXY turns off proxy use, including any proxy named in environment
  // variables.
  if (configured && !settings.use_system_proxy) configured = curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
  if (!configured) return fail(kCannotPrepare);

  auto endpoint = parsed_origin->resolve(path);
  if (!endpoint) return fail(endpoint.error());
  std::string url = endpoint->text();

  // Exactly the listed headers: curl's own Accept and Expect are switched off, no user agent is set.
  std::unique_ptr<curl_slist, HeaderListRelease> headers;
  // curl_slist_append returns the list head, which is new only on the first call, so ownership is
  // taken once. On failure it returns null, and the existing list stays owned by `headers`.
  auto append = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown && !headers) headers.reset(grown);
    return grown != nullptr;
  };
  if (access_token && !valid_header_value(*access_token)) return fail(kUnreachable);
  if (!append("Content-Type: application/json") || !append("Accept:") || !append("Expect:") ||
      (access_token && !append("Authorization: Bearer " + *access_token))) {
    return fail(kCannotPrepare);
  }

  // text must live through curl_easy_perform, because CURLOPT_POSTFIELDS points into it rather
  // than copying it.
  std::string text = write_json(body);
  if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_POST, 1L) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size())) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, text.c_str()) != CURLE_OK) {
    return fail(kUnreachable);
  }

  // Reset here so that set-up time does not count against the limit.
  exchange.started = Clock::now();
  CURLcode outcome = curl_easy_perform(handle);
  // An oversized body aborts the transfer on purpose, so that case goes on to the size check. Any
  // other failure is kInterrupted once the final head has arrived, and kUnreachable before it,
  // which includes a timeout while waiting for the head.
  if (outcome != CURLE_OK && !exchange.oversized) return fail(exchange.head_done ? kInterrupted : kUnreachable);

  // Size, then syntax, and only then the status: an oversized or broken answer is never looked into.
  if (exchange.body.size() > settings.max_body_bytes) return fail(kTooLarge);
  auto value = parse_json_strict(exchange.body);
  if (!value) return fail(kInvalidResponse);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Any 2xx status returns the parsed value, whatever its shape.
  if (status >= 200 && status <= 299) return std::move(*value);
  // Another status with an object holding a string "error" of at most max_error_text_bytes passes
  // that text on; a 400 answer {"error":"Brief too long."} fails with "Brief too long.". Anything
  // else becomes kNotCompleted.
  if (value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && error->is_string() &&
        error->get_ref<const std::string&>().size() <= settings.max_error_text_bytes) {
      return fail(error->get<std::string>());
    }
  }
  return fail(kNotCompleted);
}

// Posts to the built-in service origin with default transport settings.
Result<Json> post(std::string_view path, const Json& body, const std::optional<std::string>& access_token) {
  return post_to(kServiceOrigin, path, body, access_token, TransportSettings{});
}

}  // namespace halvane_lib::service
