// Temporary folders for tests: a fresh directory under the system's temporary folder,
// removed with everything in it when the object goes away. Every test that needs a
// scratch place takes one of these instead of calling mkdtemp itself. Also a whole file
// read or written in one call.
//
//   att::e2e::TempDir dir("att-photo");
//   std::string key = dir.Write("keys/key.pem", pem);   // dir.path() + "/keys/key.pem"
#ifndef ATT_TESTS_SUPPORT_TEMP_DIR_H_
#define ATT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace att::e2e {

class TempDir {
 public:
  // A new directory named `prefix` plus a unique suffix; throws std::runtime_error when
  // none can be made.
  explicit TempDir(std::string_view prefix = "att-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path, without a trailing "/".
  const std::string& path() const { return path_; }
  // The path with a trailing "/", for settings that join names onto it.
  std::string slash() const { return path_ + "/"; }
  // Writes `content` to `relative` (folders made as needed, an existing file replaced);
  // returns the absolute path.
  std::string Write(std::string_view relative, std::string_view content) const;
  // Makes the folder `relative` (and its parents); returns its absolute path.
  std::string MakeDir(std::string_view relative) const;

 private:
  std::string path_;
};

// The whole content of a file, "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// Writes `content` to `path` (folders made as needed, an existing file replaced).
void WriteFileText(const std::string& path, std::string_view content);

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_TEMP_DIR_H_
