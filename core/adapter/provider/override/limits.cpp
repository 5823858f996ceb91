/*
 * Builds each of the two limit errors once, on the first call, and returns copies of it.
 */
#include "adapter/provider/override/limits.h"

namespace tarsel::adapter::provider::override {

Error NestingError() {
  static const Error err = Error::New("override-expr nesting exceeds 256 levels");
  return err;
}

Error LimitError() {
  static const Error err = Error::New("override-expr evaluation limit exceeded");
  return err;
}

}  // namespace tarsel::adapter::provider::override
