#pragma once
// IP-CIDR, SRC-IP-CIDR, IP-SUFFIX and SRC-IP-SUFFIX rules of a list, looked up by address: the
// first rule position at or after a given one whose test holds. Addresses of each family
// become one unsigned number. An IP-CIDR prefix is a range of those numbers and goes into a
// range table; an IP-SUFFIX rule tests the trailing bits, which is no range, so those rules
// go into one hash map per bit count, keyed by the bits they test.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "constant/metadata.h"
#include "rules/common/ip_prefix.h"
#include "rules/index/position_list.h"
#include "rules/index/range_table.h"

namespace tarsel::rules::index {

class IpIndex {
 public:
  // Positions in ascending order across calls. Build once after the last Add.
  void AddPrefix(bool source, const common::IPPrefix& prefix, Position position);
  void AddSuffix(bool source, const common::IPBytes& address, int bits, Position position);
  void Build();

  // Source rules test SrcIP, the others DstIP; an unset address matches nothing.
  Position First(const constant::Metadata& metadata, Position from) const;

 private:
  using Bits = unsigned __int128;

  // The IP-SUFFIX rules of one family on one side.
  class SuffixTable {
   public:
    void Add(int bits, Bits address, Position position);
    bool empty() const { return groups_.empty(); }
    Position First(Bits address, Position from) const;

   private:
    struct BitsHash {
      size_t operator()(Bits b) const;
    };
    // The rules that test the same count of trailing bits.
    struct Group {
      int bits;
      Bits mask;
      std::unordered_map<Bits, PositionList, BitsHash> rules;
    };
    std::vector<Group> groups_;
  };

  // The rules that test one side's address.
  struct Side {
    RangeTable<uint32_t> prefixes_v4;
    RangeTable<Bits> prefixes_v6;
    SuffixTable suffixes_v4;
    SuffixTable suffixes_v6;
  };

  static Position FirstIn(const Side& side, const constant::IP& ip, Position from);

  Side source_;
  Side destination_;
};

}  // namespace tarsel::rules::index
