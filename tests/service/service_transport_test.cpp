/*
 * Drives post_to end to end against the in-process TLS server. Each Transport test installs a
 * handler that writes raw HTTP bytes, posts through post_here, and checks either the parsed JSON
 * answer or the exact error sentence, often together with what the server recorded. The settings
 * trust the test CA file and bypass any system proxy, so the request stays on loopback. The cases
 * cover the headers and compact body sent, token checks, the 256,000-byte body cap, error-text
 * extraction, redirects, timeouts per phase, certificate failures and checks made before
 * connecting.
 */
#include "service/service_transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tls_test_server.hpp"

using namespace halvane_lib;
using namespace halvane_lib::service;
using halvane_test::http_response;
using halvane_test::SeenRequest;
using halvane_test::ServerIdentity;
using halvane_test::TlsConnection;
using halvane_test::TlsTestServer;

namespace {

// Shared by the failures where no usable answer head arrives: a refused token, an unverifiable
// server, no listener, and a stall or slow delivery before or inside the head.
const std::string kUnreachableText = "Studio could not be reached. Local playback is unaffected.";

TransportSettings loopback(const TlsTestServer& server) {
  TransportSettings settings;
  settings.extra_ca_file = server.ca_file();
  settings.use_system_proxy = false;
  return settings;
}

// The quotes take two bytes, so json_string_of_size(256'000) is a 256,000-byte body holding a
// 255,998-character string; bytes must be at least 2.
std::string json_string_of_size(std::size_t bytes) { return "\"" + std::string(bytes - 2, 's') + "\""; }

class Transport : public ::testing::Test {
 protected:
  // The handler captures the raw text by value, so it stays valid after the caller's string is
  // gone, and every later connection gets the same bytes.
  void answer_with(std::string raw) {
    server.set_handler([raw](const SeenRequest&, TlsConnection& connection) { connection.send(raw); });
  }
  Result<Json> post_here(const Json& body = Json::object(), std::optional<std::string> token = std::nullopt) {
    return post_to(server.origin(), "/api/studio/plan", body, token, settings);
  }

  TlsTestServer server;
  // Built after server because members are initialized in declaration order, which lets loopback
  // read server's CA file.
  TransportSettings settings = loopback(server);
};

}  // namespace

TEST_F(Transport, ASuccessfulAnswerComesBackUnchanged) {
  const char* bodies[] = {
      R"({"proposal":{"b":[1,2.5,null],"a":"\u00c4"}})", "null", "[1,2]", "42", "\"text\"", " {}\n"};
  for (const char* body : bodies) {
    answer_with(http_response(200, body));
    auto answer = post_here();
    ASSERT_TRUE(answer) << body << ": " << answer.error();
    EXPECT_EQ(*answer, parse_json_strict(body).value()) << body;
  }
  // A 201 succeeds as well, not just a 200.
  answer_with(http_response(201, "{\"made\":true}"));
  EXPECT_EQ(post_here(), Json::parse("{\"made\":true}"));
}

TEST_F(Transport, SendsExactlyTheListedHeadersAndTheCompactBody) {
  Json body = Json::parse(R"({"b": "x", "a": [1, 2]})");
  ASSERT_TRUE(post_here(body));
  ASSERT_TRUE(post_here(body, std::string("t0ken-value")));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);

  // Content-Length 19 is the size of the compact body with sorted keys, {"a":[1,2],"b":"x"}, which
  // differs from the input's key order and spacing.
  std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port()),
                                       "Content-Type: application/json", "Content-Length: 19"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].request_line, "POST /api/studio/plan HTTP/1.1");
    EXPECT_EQ(seen[i].body, R"({"a":[1,2],"b":"x"})");
    auto headers = seen[i].header_lines;
    auto wanted = expected;
    if (i == 1) wanted.push_back("Authorization: Bearer t0ken-value");
    // Sorting both lists compares the header set regardless of order, while any extra or missing
    // header line still fails the check.
    std::sort(headers.begin(), headers.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(headers, wanted);
  }
}

TEST_F(Transport, ATokenThatIsNoHeaderValueIsNeverSent) {
  // CR, LF, NUL and DEL each make the token unusable as a header value. Each is refused with the
  // unreachable sentence before any connection is made, as the empty seen() list shows.
  const std::string tokens[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"};
  for (const auto& token : tokens) {
    auto answer = post_here(Json::object(), token);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kUnreachableText);
  }
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(Transport, TheBodyLimitIsTwoHundredFiftySixThousandBytesWhateverTheStatus) {
  // A body of exactly 256,000 bytes is accepted. One byte more is refused whether the status is a
  // success or a failure, and so is a far larger body.
  answer_with(http_response(200, json_string_of_size(256'000)));
  auto accepted = post_here();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->get_ref<const std::string&>().size(), 255'998u);

  struct Case {
    int status;
    std::size_t bytes;
  };
  for (Case c : {Case{200, 256'001}, Case{500, 256'001}, Case{200, 4'000'000}}) {
    answer_with(http_response(c.status, json_string_of_size(c.bytes)));
    auto refused = post_here();
    ASSERT_FALSE(refused) << c.bytes;
    EXPECT_EQ(refused.error(), "Studio response exceeded the allowed size.") << c.bytes;
  }
}

TEST_F(Transport, FailureAnswersGiveTheServicesShortErrorTextOrAFixedSentence) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
  };
  const std::string text_500(500, 'e');
  const std::string text_501(501, 'e');
  std::string two_byte_500;
  // Builds a 500-byte string of 250 two-byte UTF-8 characters, which must come back intact as the
  // error text.
  for (int i = 0; i < 250; ++i) two_byte_500 += "\xC3\xA4";
  // A failure status with a JSON object whose error is a string of at most 500 bytes yields that
  // string, empty included. A longer, non-string or missing error yields the fixed sentence. A
  // non-JSON body, an empty 200 or 204, trailing data or a duplicate key is an invalid response.
  const Case cases[] = {
      {500, "<html><body>Bad gateway</body></html>", "text/html", "Invalid Studio response."},
      {500, R"({"error":")" + text_500 + R"("})", "application/json", text_500},
      {500, R"({"error":")" + text_501 + R"("})", "application/json", "Studio could not complete this request."},
      {422, R"({"error":")" + two_byte_500 + R"("})", "application/json", two_byte_500},
      {404, R"({"error":""})", "application/json", ""},
      {400, R"({"error":5})", "application/json", "Studio could not complete this request."},
      {401, R"({"message":"no"})", "application/json", "Studio could not complete this request."},
      {503, R"(["error"])", "application/json", "Studio could not complete this request."},
      {200, "", "application/json", "Invalid Studio response."},
      {204, "", "application/json", "Invalid Studio response."},
      {200, "{} {}", "application/json", "Invalid Studio response."},
      {200, R"({"a":1,"a":2})", "application/json", "Invalid Studio response."},
  };
  for (const auto& c : cases) {
    answer_with(http_response(c.status, c.body, c.content_type));
    auto answer = post_here();
    ASSERT_FALSE(answer) << c.status << " " << c.body.substr(0, 40);
    EXPECT_EQ(answer.error(), c.message) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(Transport, ARedirectIsNotFollowed) {
  // The Location header points at the same server, so a followed redirect would show as a second
  // recorded request. The error text comes from the 302 body itself.
  answer_with(http_response(302, R"({"error":"Moved elsewhere."})", "application/json",
                            "Location: " + server.origin() + "/other\r\n"));
  auto answer = post_here();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Moved elsewhere.");
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(Transport, StallsEndWithThePhasesMessage) {
  // 300 ms keeps each stall short, and the 10-second bound checks that the timeout, not the
  // server's stall, ends the wait.
  settings.request_timeout = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    std::string sent_first;  // before the stall
    std::string message;
  };
  // A stall before or inside the head, or after a 100 Continue with no final answer, reads as
  // unreachable. Only a stall once the body has begun gives the interrupted sentence.
  const Case cases[] = {
      {"before the head", "", kUnreachableText},
      {"inside the head", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", kUnreachableText},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", kUnreachableText},
      {"in the body", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[1,2,",
       "Studio response was interrupted."},
  };
  for (const auto& c : cases) {
    // A fresh server is needed per case, because stall only returns once its server is destroyed
    // at the end of the iteration.
    TlsTestServer stalling;
    std::string first = c.sent_first;
    stalling.set_handler([first](const SeenRequest&, TlsConnection& connection) {
      if (!first.empty()) connection.send(first);
      connection.stall();
    });
    auto started = std::chrono::steady_clock::now();
    auto local = settings;
    // Each stalling server makes its own CA, so the copied settings must point at that server's
    // file.
    local.extra_ca_file = stalling.ca_file();
    auto answer = post_to(stalling.origin(), "/api/studio/plan", Json::object(), std::nullopt, local);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.message) << c.what;
    EXPECT_LT(waited, std::chrono::seconds(10)) << c.what;
  }
}

TEST_F(Transport, TheHeadHasOneLimitAndTheBodyOneForEachRead) {
  settings.request_timeout = std::chrono::milliseconds(600);
  // Each piece is followed by a 200 ms pause, and a failed send ends the handler once the client
  // has gone.
  auto trickle = [](std::vector<std::string> pieces) {
    return [pieces](const SeenRequest&, TlsConnection& connection) {
      for (const auto& piece : pieces) {
        if (!connection.send(piece)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    };
  };
  // Every piece of the head comes in time, but the whole head takes longer than the limit.
  server.set_handler(trickle({"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "X-A: 1\r\n",
                              "X-B: 2\r\n", "X-C: 3\r\n", "X-D: 4\r\n", "Content-Length: 2\r\n\r\n[]"}));
  // The six pauses between the seven head pieces add up to about 1.2 s, which is over the 600 ms
  // limit even though no single gap reaches it.
  auto slow_head = post_here();
  ASSERT_FALSE(slow_head);
  EXPECT_EQ(slow_head.error(), kUnreachableText);

  // A body that keeps coming is read to its end, however long it takes in all.
  server.set_handler(
      trickle({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n", "[1,", "2,",
               "3,", "4,", "5,", "6]"}));
  // Content-Length 13 matches "[1,2,3,4,5,6]". The body also has six 200 ms gaps, about 1.2 s in
  // all, yet each gap stays under 600 ms, so the read succeeds.
  auto slow_body = post_here();
  ASSERT_TRUE(slow_body) << slow_body.error();
  EXPECT_EQ(*slow_body, Json::parse("[1,2,3,4,5,6]"));
}

TEST_F(Transport, ABodyCutShortIsAnInterruption) {
  // Only 5 of the 100 promised bytes are sent before the handler returns and the server shuts the
  // TLS session, so the client meets end of stream mid-body.
  server.set_handler([](const SeenRequest&, TlsConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[1,2,");
  });
  auto answer = post_here();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Studio response was interrupted.");
}

TEST(TransportTrust, AServerThatCannotBeVerifiedIsUnreachable) {
  // unknown_authority is signed by a CA that is absent from the CA file, and other_host names a
  // DNS host instead of 127.0.0.1. Either one fails verification before any request is written.
  for (auto identity : {ServerIdentity::unknown_authority, ServerIdentity::other_host}) {
    TlsTestServer server(identity);
    auto answer = post_to(server.origin(), "/api/studio/brief", Json::object(), std::nullopt, loopback(server));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kUnreachableText);
    EXPECT_TRUE(server.seen().empty());
  }
}

TEST(TransportTrust, NoServerAtTheAddressIsUnreachable) {
  int port;
  {
    // The port comes from a server that is destroyed at the end of this block, so no listener
    // remains on it.
    TlsTestServer gone;
    port = gone.port();
  }
  TransportSettings settings;
  settings.use_system_proxy = false;
  auto answer =
      post_to("https://127.0.0.1:" + std::to_string(port), "/api/studio/plan", Json::object(), std::nullopt, settings);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kUnreachableText);
}

TEST(TransportChecks, TheOriginAndThePathAreCheckedBeforeAnythingIsSent) {
  TlsTestServer server;
  auto settings = loopback(server);
  // A plain http origin is refused with the HTTPS sentence, and relative or scheme-relative paths
  // with the endpoint sentence, all without contacting the server.
  auto plain = post_to("http://127.0.0.1:" + std::to_string(server.port()), "/api/studio/plan", Json::object(),
                       std::nullopt, settings);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Studio service must use a fixed HTTPS origin.");
  for (const char* path : {"api/studio/plan", "//127.0.0.2/api/studio/plan"}) {
    auto answer = post_to(server.origin(), path, Json::object(), std::nullopt, settings);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "Invalid Studio endpoint.") << path;
  }
  EXPECT_TRUE(server.seen().empty());
}
