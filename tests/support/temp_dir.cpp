/*
 * Makes a uniquely named directory, writes files into it on request and removes the whole tree in
 * the destructor. Write leaves the file work to WriteFileText, which also makes the parent
 * folders. Both file functions open in binary mode, so bytes pass through unchanged.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace att::e2e {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
  // mkdtemp replaces the X's inside tmpl itself, so afterwards the string holds the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory from " + tmpl);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Passing an error code keeps the filesystem calls from throwing on a failed operation, which in
  // a destructor would end the process.
  std::error_code ignored;
  // Tests may leave read-only folders behind (a photo disk made unwritable): give the
  // owner write access back first so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  // `relative` must not begin with "/": joining an absolute path discards path_.
  std::string p = (fs::path(path_) / relative).string();
  WriteFileText(p, content);
  return p;
}

std::string TempDir::MakeDir(std::string_view relative) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p);
  return p.string();
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileText(const std::string& path, std::string_view content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace att::e2e
