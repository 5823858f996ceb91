#pragma once
// SRC-PORT, DST-PORT and IN-PORT rules of a list, looked up by the connection's ports: the
// first rule position at or after a given one whose ranges hold its port.
#include <cstdint>

#include "common/utils/ranges.h"
#include "constant/adapter_type.h"
#include "constant/metadata.h"
#include "rules/index/range_table.h"

namespace tarsel::rules::index {

class PortIndex {
 public:
  // `type` is SrcPort, DstPort or InPort; positions in ascending order across calls.
  void Add(constant::RuleType type, const tarsel::common::utils::IntRanges<uint16_t>& ranges,
           Position position);
  void Build();

  Position First(const constant::Metadata& metadata, Position from) const;

 private:
  RangeTable<uint16_t> source_;
  RangeTable<uint16_t> destination_;
  RangeTable<uint16_t> inbound_;
};

}  // namespace tarsel::rules::index
