#include "tests/backend/support/fake_tools.hpp"

#include <filesystem>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

void write_script(const fs::path& path, const std::string& text) {
  write_file(path, "#!/bin/sh\n" + text);
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

FakeTools::FakeTools(bool with_lsof) {
  const std::string d = dir_.path().string();
  const std::string real_lsof = REAL_LSOF;
  if (with_lsof) {
    write_script(dir_.path() / "lsof",
                 "echo \"lsof $*\" >> '" + d + "/calls.log'\n"
                 "if [ \"$1\" = \"-t\" ]; then f='" + d + "/lsof_pids'; else f='" + d + "/lsof_listing'; fi\n"
                 "if [ -f \"$f\" ]; then exec /bin/cat \"$f\"; fi\n" +
                     (real_lsof.empty() ? std::string("exit 1\n") : "exec '" + real_lsof + "' \"$@\"\n"));
  }
  write_script(dir_.path() / "kill", "echo \"kill $*\" >> '" + d + "/calls.log'\nexec '" REAL_KILL "' \"$@\"\n");
  path_ = std::make_unique<ScopedEnv>("PATH", d);
}

FakeTools::~FakeTools() = default;

void FakeTools::lsof_listing(const std::string& text) { write_file(dir_.path() / "lsof_listing", text); }

void FakeTools::lsof_pids(const std::string& text) { write_file(dir_.path() / "lsof_pids", text); }

std::vector<std::string> FakeTools::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_.path() / "calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
