#include "constant/chain.h"

namespace tarsel::constant {

std::string Chain::String() const {
  if (empty()) return "";
  if (size() == 1) return front();
  return back() + "[" + front() + "]";
}

}  // namespace tarsel::constant
