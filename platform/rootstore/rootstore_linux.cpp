#include "platform/rootstore/rootstore.h"

namespace platform::rootstore {

Roots SystemRoots() {
  Roots roots;
  roots.use_openssl_default_paths = true;
  return roots;
}

}  // namespace platform::rootstore
