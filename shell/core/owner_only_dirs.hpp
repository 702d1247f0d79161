// Creating the application's folders: its data folder holds private keys, its log may
// quote credential fragments, and the web view's data folder holds the page's storage.
//
// Thread-safety: safe from any thread.
#pragma once

#include <filesystem>

namespace shell {

// Like `mkdir -p`, but every folder it creates is owner-only (0700, whatever the umask);
// folders that exist already keep their permissions. Answers 0, or the errno of the step
// that failed (ENOTDIR when a part of the path is not a folder).
[[nodiscard]] int create_owner_only_dirs(const std::filesystem::path& dir);

}  // namespace shell
