#include "app/state/app_state.h"

namespace nerovik::state {

std::string ViewSize::ToText() const {
  return "Size(" + records::RealText(width) + ", " + records::RealText(height) + ")";
}

std::size_t ViewSize::Hash() const {
  std::size_t seed = records::ValueHash(width);
  records::HashCombine(seed, records::ValueHash(height));
  return seed;
}

bool ViewSize::operator==(const ViewSize& other) const {
  return records::RealEquals(width, other.width) && records::RealEquals(height, other.height);
}

AppState AppState::Initial(int osVersion) {
  AppState state;
  state.version = osVersion;
  return state;
}

}  // namespace nerovik::state
