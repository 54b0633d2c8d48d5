#pragma once
// A loopback HTTPS server inside the test binary, with certificates made when it starts: a test CA, a
// server certificate for 127.0.0.1 and, for the refusal cases, one from an unknown CA and one for another
// host. Each connection's request is recorded and answered by the test's handler.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvane_test {

struct SeenRequest {
  std::string request_line;
  std::vector<std::string> header_lines;  // as sent, without CRLF
  std::string body;
};

// Which certificate the server presents.
enum class ServerIdentity { trusted, unknown_authority, other_host };

class TlsTestServer;

class TlsConnection {
 public:
  // Sends raw bytes; false once the peer has gone.
  bool send(const std::string& bytes);
  // Holds the connection open without a word until the server stops.
  void stall();

 private:
  friend class TlsTestServer;
  TlsConnection(void* ssl, TlsTestServer* server) : ssl_(ssl), server_(server) {}
  void* ssl_;
  TlsTestServer* server_;
};

using Handler = std::function<void(const SeenRequest&, TlsConnection&)>;

// "HTTP/1.1 <status> X" with Content-Type, Content-Length and Connection: close, then the body.
std::string http_response(int status, const std::string& body, const std::string& content_type = "application/json",
                          const std::string& extra_headers = "");

class TlsTestServer {
 public:
  explicit TlsTestServer(ServerIdentity identity = ServerIdentity::trusted);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  void set_handler(Handler handler);
  std::string origin() const;  // https://127.0.0.1:<port>
  int port() const { return port_; }
  // The CA file that makes the trusted identity verifiable.
  const std::filesystem::path& ca_file() const;
  std::vector<SeenRequest> seen();

 private:
  friend class TlsConnection;
  void accept_loop();
  void serve(int fd);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable stopped_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace halvane_test
