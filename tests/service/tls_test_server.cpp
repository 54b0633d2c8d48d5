/*
 * Implements the loopback HTTPS test server with OpenSSL and POSIX sockets. The constructor
 * generates P-256 keys and certificates, writes the CA to a temporary directory, builds the TLS
 * context, binds an ephemeral loopback port and starts the acceptor thread. accept_loop polls the
 * listener and starts one serve thread per connection. serve completes the handshake, reads one
 * request up to its Content-Length, records it and hands the connection to the current handler.
 * The destructor sets stopping_, wakes stalled handlers and joins every thread; Impl, destroyed
 * last, then frees the OpenSSL objects and removes the directory.
 */
#include "tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace halvane_test {

namespace {

// Returns an owned key, which callers hand to Impl::keys so it is freed with the server.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context names the issuer and subject certificates for the extension being built; the nodb
  // call means no configuration database is consulted.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(cert, extension, -1) != 1) throw std::runtime_error("extension failed");
  // X509_add_ext stores its own copy, so the local extension is freed here.
  X509_EXTENSION_free(extension);
}

// A CA when `issuer` is null (self-signed), else a server certificate for `subject_alt_name`.
X509* new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      const char* subject_alt_name) {
  // The counter is shared by every certificate made in the process, so serials differ between
  // them.
  static long serial = 1;
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Valid from an hour ago to a day ahead, so small clock differences do not fail verification.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and is signed with its own key below.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "CA:FALSE");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, subject_alt_name);
  }
  // A null issuer_key means the certificate is self-signed with its own key.
  if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return cert;
}

}  // namespace

// Owns every OpenSSL object the server creates plus the temporary directory, all released in its
// destructor.
struct TlsTestServer::Impl {
  std::filesystem::path directory;
  std::filesystem::path ca_file;
  SSL_CTX* context = nullptr;
  std::vector<EVP_PKEY*> keys;
  std::vector<X509*> certificates;
  ~Impl() {
    if (context) SSL_CTX_free(context);
    for (auto* cert : certificates) X509_free(cert);
    for (auto* key : keys) EVP_PKEY_free(key);
    // Errors from removing the directory are discarded, so destruction does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
};

std::string http_response(int status, const std::string& body, const std::string& content_type,
                          const std::string& extra_headers) {
  // The reason phrase is always X. extra_headers must end each line in CRLF, because a single CRLF
  // follows them to close the head.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" +
         body;
}

bool TlsConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  // SSL_write may write less than asked, so the loop resumes after the last byte sent. Any
  // non-positive return, such as after the peer closed, reports false.
  while (sent < bytes.size()) {
    int wrote = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Waits on stopped_ until the destructor sets stopping_, so the connection stays open and silent;
// wait releases the mutex meanwhile.
void TlsConnection::stall() {
  std::unique_lock<std::mutex> lock(server_->mutex_);
  server_->stopped_.wait(lock, [this] { return server_->stopping_.load(); });
}

TlsTestServer::TlsTestServer(ServerIdentity identity) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);  // the client may hang up while the server still writes
  // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
  char name[] = "/tmp/hv-tls-XXXXXX";
  impl_->directory = ::mkdtemp(name);

  EVP_PKEY* ca_key = new_key();
  impl_->keys.push_back(ca_key);
  X509* ca = new_certificate(ca_key, "Halvane Test CA", nullptr, nullptr, nullptr);
  impl_->certificates.push_back(ca);
  impl_->ca_file = impl_->directory / "ca.pem";
  FILE* out = std::fopen(impl_->ca_file.c_str(), "w");
  PEM_write_X509(out, ca);
  std::fclose(out);

  X509* signer = ca;
  EVP_PKEY* signer_key = ca_key;
  // For unknown_authority, the server certificate is signed by a second CA that never reaches
  // ca.pem, so verification with that file fails.
  if (identity == ServerIdentity::unknown_authority) {
    signer_key = new_key();
    impl_->keys.push_back(signer_key);
    signer = new_certificate(signer_key, "Unknown Test CA", nullptr, nullptr, nullptr);
    impl_->certificates.push_back(signer);
  }
  EVP_PKEY* server_key = new_key();
  impl_->keys.push_back(server_key);
  const char* names = identity == ServerIdentity::other_host ? "DNS:other.example" : "IP:127.0.0.1";
  X509* server_cert = new_certificate(server_key, "server", signer, signer_key, names);
  impl_->certificates.push_back(server_cert);

  impl_->context = SSL_CTX_new(TLS_server_method());
  if (!impl_->context || SSL_CTX_use_certificate(impl_->context, server_cert) != 1 ||
      SSL_CTX_use_PrivateKey(impl_->context, server_key) != 1) {
    throw std::runtime_error("TLS context failed");
  }

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The default handler answers every request with status 200 and an empty JSON object.
  handler_ = [](const SeenRequest&, TlsConnection& connection) { connection.send(http_response(200, "{}")); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is set under the mutex so a stall() cannot miss the change between checking it and
    // starting to wait.
    stopping_ = true;
  }
  stopped_.notify_all();
  // The acceptor is joined first, so connections_ no longer grows while the serve threads are
  // joined.
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listener_);
}

void TlsTestServer::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::string TlsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
const std::filesystem::path& TlsTestServer::ca_file() const { return impl_->ca_file; }

std::vector<SeenRequest> TlsTestServer::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void TlsTestServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms poll timeout lets the loop see stopping_ within that time instead of blocking in
    // accept.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(impl_->context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string received;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = received.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::string head = received.substr(0, head_end);
          auto at = head.find("\r\nContent-Length: ");
          // Skips the 18 characters of "\r\nContent-Length: ". The header must appear with exactly
          // that spelling after a CRLF, or the body is taken as empty.
          wanted = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
        }
      }
      // Stops once the head, its four-byte blank line and wanted body bytes have all arrived.
      if (head_end != std::string::npos && received.size() >= head_end + 4 + wanted) break;
      int got = SSL_read(ssl, buffer, sizeof buffer);
      // End of stream or an error also ends reading; if no complete head arrived by then, nothing
      // is recorded or answered.
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    if (head_end != std::string::npos) {
      SeenRequest request;
      std::string head = received.substr(0, head_end);
      std::size_t start = 0;
      bool first = true;
      // Splits the head at each CRLF, storing lines without it; the first line is the request line
      // and the rest are headers.
      while (start <= head.size()) {
        auto end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
          request.request_line = line;
          first = false;
        } else {
          request.header_lines.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 2;
      }
      // substr clamps to what arrived, so a body cut short records only the bytes received.
      request.body = received.substr(head_end + 4, wanted);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(request);
        // The handler is copied under the lock and run outside it, so a slow or stalling handler
        // does not hold the mutex.
        handler = handler_;
      }
      TlsConnection connection(ssl, this);
      handler(request, connection);
      // The TLS shutdown follows the handler, which is how a body sent short reaches the client as
      // end of stream.
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace halvane_test
