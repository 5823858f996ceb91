#include "adapter/errors.h"

namespace tarsel::adapter {

const Error ErrNotSupport = Error::New("no support");

}  // namespace tarsel::adapter
