/*
 * Checks the origin rules of the service layer. check_origin accepts only an https scheme with a
 * host, an optional port and at most a trailing slash. Any other address that still parses is
 * refused with one sentence, and unparseable text with another. configuration() must yield the
 * built-in origin, and resolve joins only absolute paths onto that origin's host.
 */
#include <gtest/gtest.h>

#include "service/service_transport.hpp"

using namespace halvane_lib::service;

// Scheme and host case do not matter, as the upper-case case shows. User info, any path beyond
// "/", a query and a fragment each get the HTTPS sentence, and only text that is no address at all
// gets the invalid-address one.
TEST(ServiceOrigin, OnlyABareHttpsOriginPasses) {
  struct Case {
    const char* origin;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"https://h", nullptr},
      {"https://h/", nullptr},
      {"https://h:8443", nullptr},
      {"HTTPS://Studio.Example", nullptr},
      {"http://h", "Studio service must use a fixed HTTPS origin."},
      {"ftp://h", "Studio service must use a fixed HTTPS origin."},
      {"https://u@h", "Studio service must use a fixed HTTPS origin."},
      {"https://:p@h", "Studio service must use a fixed HTTPS origin."},
      {"https://u:p@h", "Studio service must use a fixed HTTPS origin."},
      {"https://h/x", "Studio service must use a fixed HTTPS origin."},
      {"https://h?a=1", "Studio service must use a fixed HTTPS origin."},
      {"https://h#f", "Studio service must use a fixed HTTPS origin."},
      {"not a url", "Invalid Studio service address."},
      {"", "Invalid Studio service address."},
  };
  for (const auto& c : cases) {
    auto checked = check_origin(c.origin);
    if (!c.refusal) {
      // error() is read only when checked failed, so a passing case never touches it.
      EXPECT_TRUE(checked) << c.origin << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.origin;
      EXPECT_EQ(checked.error(), c.refusal) << c.origin;
    }
  }
}

TEST(ServiceOrigin, TheBuiltInOriginPasses) {
  auto origin = configuration();
  ASSERT_TRUE(origin) << origin.error();
  EXPECT_EQ(origin->text(), "https://studio.halvane.app/");
}

TEST(ServiceOrigin, APathResolvesOnTheOriginsHostOnly) {
  auto origin = check_origin("https://Studio.Example:8443");
  ASSERT_TRUE(origin);
  auto resolved = origin->resolve("/api/studio/brief");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->text(), "https://Studio.Example:8443/api/studio/brief");
  // A relative path, an empty one, a scheme-relative one and a full URL on another host are all
  // refused with the same sentence, so resolve cannot move a request off the origin's host.
  for (const char* path : {"api/studio/plan", "", "//elsewhere.example/api", "https://elsewhere.example/"}) {
    auto refused = origin->resolve(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "Invalid Studio endpoint.") << path;
  }
}
