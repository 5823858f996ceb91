#pragma once
// Log lines of the cache file. Stands in for the engine log until that library is available;
// the call sites keep the engine log's names so the switch is a change of this file only.
#include <cstdio>
#include <string>

#include "common/strfmt/sprintf.h"

namespace tarsel::component::profile::cachefile::log {

template <class... Args>
void Warnln(std::string_view format, const Args&... args) {
  std::string line = Sprintf(format, args...);
  std::fprintf(stderr, "WARN %s\n", line.c_str());
}

template <class... Args>
void Infoln(std::string_view format, const Args&... args) {
  std::string line = Sprintf(format, args...);
  std::fprintf(stderr, "INFO %s\n", line.c_str());
}

}  // namespace tarsel::component::profile::cachefile::log
