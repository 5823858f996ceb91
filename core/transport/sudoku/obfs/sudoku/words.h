#pragma once
// The two text rules every Sudoku setting is read with: surrounding white space is dropped and
// letters are compared lower-cased.
#include <boost/algorithm/string/trim.hpp>
#include <string>
#include <string_view>

#include "common/unicode/lower.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

inline std::string TrimSpace(std::string_view s) {
  return boost::algorithm::trim_copy(std::string(s));
}

inline std::string TrimLower(std::string_view s) {
  return common::unicode::ToLower(TrimSpace(s));
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
