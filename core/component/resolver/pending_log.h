#pragma once
// Log lines of the resolver facade. Stands in for the engine log until that library is
// available; the call sites keep the engine log's names so the switch is a change of this
// file only.
#include <cstdio>
#include <string>

#include "common/strfmt/sprintf.h"

namespace tarsel::component::resolver::log {

template <class... Args>
void Debugln(std::string_view format, const Args&... args) {
  std::string line = Sprintf(format, args...);
  std::fprintf(stderr, "DEBUG %s\n", line.c_str());
}

}  // namespace tarsel::component::resolver::log
