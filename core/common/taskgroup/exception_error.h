#pragma once
// A task that threw fails with the text of what it threw.
#include <exception>
#include <stdexcept>

#include "common/errors/errors.h"

namespace tarsel::common::taskgroup {

inline Error ErrorOfException(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return Error::New(e.what());
  } catch (...) {
    return Error::New("unknown exception");
  }
}

}  // namespace tarsel::common::taskgroup
