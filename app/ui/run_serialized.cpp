#include "app/ui/run_serialized.h"

namespace nerovik::ui {

runtime::SerialChain& appSerialChain() {
  static runtime::SerialChain chain;
  return chain;
}

}  // namespace nerovik::ui
