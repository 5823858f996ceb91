#pragma once
// The first half of a property setter: a new value is stored; the one held already is not, so
// that the caller announces only real changes.
#include <utility>

namespace nerovik::shell {

// True when `value` differed from `field` and now stands in it.
template <class T>
bool storeNew(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace nerovik::shell
