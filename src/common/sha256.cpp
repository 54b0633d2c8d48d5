/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and renders them as lowercase hex.
 * sha256_hex digests a whole buffer in one call. sha256_fd feeds a descriptor's bytes through an
 * owned digest context in fixed-size reads until end of file, stopping early on cancellation or a
 * read error.
 */
#include "common/sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace halvane_lib {
namespace {

std::string hex(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

std::expected<std::string, HashFailure> sha256_fd(int fd, const std::atomic<bool>* cancel) {
  // ContextFree frees the context on every return path, the early ones included.
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(kHashReadSize);
  for (;;) {
    // Cancellation is noticed only between reads, so one read of up to 65,536 bytes can still run
    // after the flag is set.
    if (cancel && cancel->load()) return std::unexpected(HashFailure{HashStop::cancelled, {}});
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(HashFailure{HashStop::read_failed, std::strerror(errno)});
    }
    // Zero bytes means end of file; a source with no bytes yields the digest of empty input.
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

}  // namespace halvane_lib
