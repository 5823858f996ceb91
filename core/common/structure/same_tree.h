#pragma once
// Whether two trees are the same, NaN equal to NaN and 0.0 told from -0.0: the fast YAML
// reader's differential test and fuzz target compare its trees with yaml-cpp's by this.
// Recursive: the trees come from texts that passed CheckNesting.
#include <cmath>
#include <cstring>

#include "common/structure/value.h"

namespace tarsel::common::structure {

inline bool SameTree(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Float: {
      const double x = a.AsFloat();
      const double y = b.AsFloat();
      return std::memcmp(&x, &y, sizeof(double)) == 0 || (std::isnan(x) && std::isnan(y));
    }
    case Value::Kind::List: {
      if (a.AsList().size() != b.AsList().size()) return false;
      for (size_t i = 0; i < a.AsList().size(); ++i)
        if (!SameTree(a.AsList()[i], b.AsList()[i])) return false;
      return true;
    }
    case Value::Kind::Map: {
      if (a.AsMap().size() != b.AsMap().size()) return false;
      for (size_t i = 0; i < a.AsMap().size(); ++i) {
        if (!SameTree(a.AsMap()[i].key, b.AsMap()[i].key) ||
            !SameTree(a.AsMap()[i].value, b.AsMap()[i].value))
          return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace tarsel::common::structure
