// Fake `lsof` and `kill` on PATH. Both record their arguments; `kill` then runs the real
// tool, and `lsof` prints the scripted text when there is one, else runs the real lsof.
#pragma once

#include <string>
#include <vector>

#include "tests/backend/support/test_app.hpp"

namespace testing_support {

class FakeTools {
 public:
  // PATH holds only the fake tools for the object's life; `with_lsof` false leaves lsof out.
  explicit FakeTools(bool with_lsof = true);
  ~FakeTools();

  // What `lsof -i :PORT` prints.
  void lsof_listing(const std::string& text);
  // What `lsof -t ...` prints.
  void lsof_pids(const std::string& text);
  // One line per run, e.g. "lsof -i :45565", "kill -9 123".
  std::vector<std::string> calls() const;

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_;
};

}  // namespace testing_support
