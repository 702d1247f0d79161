#include "shell/core/owner_only_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace shell {

int create_owner_only_dirs(const std::filesystem::path& dir) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask may have taken bits the owner needs; nobody else may get any.
      if (::chmod(current.c_str(), 0700) != 0) return errno;
      continue;
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

}  // namespace shell
