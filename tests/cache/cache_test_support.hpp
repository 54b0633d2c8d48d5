/*
 * Gives cache tests a fresh directory under /tmp that is removed with all its contents when the
 * holder goes out of scope, plus helpers that read and write whole files as raw bytes.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvane_test {

class CacheTempDir {
 public:
  CacheTempDir() {
    char name[] = "/tmp/hv-cache-XXXXXX";
    // mkdtemp fills in the six X characters of the buffer in place and creates the directory with
    // that name.
    root_ = ::mkdtemp(name);
  }
  ~CacheTempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  // Not created yet: every request creates it on first use.
  std::filesystem::path cache() const { return root_ / "records-v1"; }

 private:
  std::filesystem::path root_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  // Truncating replaces any earlier content instead of overwriting only its start.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace halvane_test
