#include "src/lib/run.hpp"

int main() {
  quorvanta::run();
  return 0;
}
