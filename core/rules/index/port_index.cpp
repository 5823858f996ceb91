/*
 * Keeps a separate range table for each of the three ports of a connection and returns the
 * smallest position that any of them finds. The tables must be built before lookups.
 */
#include "rules/index/port_index.h"

#include <algorithm>

namespace tarsel::rules::index {

void PortIndex::Add(constant::RuleType type,
                    const tarsel::common::utils::IntRanges<uint16_t>& ranges, Position position) {
  // Every type other than SrcPort and InPort lands in the destination table.
  RangeTable<uint16_t>& table = type == constant::RuleType::SrcPort  ? source_
                                : type == constant::RuleType::InPort ? inbound_
                                                                     : destination_;
  // All ranges of a rule carry its position, so one range holding the port is enough.
  for (const auto& range : ranges.ranges())
    table.Add(range.Start(), range.End(), position);
}

void PortIndex::Build() {
  source_.Build();
  destination_.Build();
  inbound_.Build();
}

Position PortIndex::First(const constant::Metadata& metadata, Position from) const {
  Position best = kNoPosition;
  if (!source_.empty()) best = std::min(best, source_.First(metadata.SrcPort, from));
  if (!destination_.empty()) best = std::min(best, destination_.First(metadata.DstPort, from));
  if (!inbound_.empty()) best = std::min(best, inbound_.First(metadata.InPort, from));
  return best;
}

}  // namespace tarsel::rules::index
