#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "sidecar/page_json.hpp"

namespace sidecar::reference {

// The runQuery converter as it stood before it was made faster, kept unchanged as the
// reference whose output the shipped one must match byte for byte, errors included.
class QueryAnswerWriter {
public:
  explicit QueryAnswerWriter(std::string documents_name);
  void feed(std::string_view piece);
  std::string finish();

private:
  void scan();
  void element(std::string_view text);
  void element_from_tree(std::string_view text);

  enum class State { Start, Between, InElement, Single, Done };
  std::string prefix_;
  std::string pending_;
  std::size_t scan_ = 0;
  std::size_t element_start_ = 0;
  int depth_ = 0;
  bool in_string_ = false;
  State state_ = State::Start;
  std::string out_;
  std::size_t documents_ = 0;
  BigIntegerPaths paths_;
};

} // namespace sidecar::reference
