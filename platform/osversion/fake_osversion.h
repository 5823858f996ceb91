#pragma once
// Test double: answers with a fixed version.
#include "platform/osversion/osversion.h"

namespace nerovik::platform::osversion {

class FakeVersionQuery final : public VersionQuery {
 public:
  explicit FakeVersionQuery(Version version) : version_(version) {}
  Version Query() const override { return version_; }

 private:
  Version version_;
};

}  // namespace nerovik::platform::osversion
