#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvix::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "tarvix-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `bytes` to `name` in the folder; returns the file's path.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  // A file of `size` bytes that starts with `head` and holds zeros after it (sparse, so large
  // ones cost nothing).
  std::string sized(const std::string& name, const std::vector<uint8_t>& head,
                    uint64_t size) const {
    const std::string p = file(name, head);
    std::filesystem::resize_file(p, size);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvix::test
