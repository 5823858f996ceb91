#pragma once
// IP-CIDR, SRC-IP-CIDR, IP-SUFFIX and SRC-IP-SUFFIX rules of a list, looked up by address: the
// first rule position at or after a given one whose test holds. An IP-CIDR rule tests the
// leading bits of an address of its own family, an IP-SUFFIX rule the trailing bits; both
// become one table per family and side (source or destination), with one hash map per bit
// count and kind of bits, keyed by the bits the rules test.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "constant/metadata.h"
#include "rules/common/ip_prefix.h"
#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class IpIndex {
 public:
  // Positions in ascending order across calls.
  void AddPrefix(bool source, const common::IPPrefix& prefix, Position position);
  void AddSuffix(bool source, const common::IPBytes& address, int bits, Position position);

  // Source rules test SrcIP, the others DstIP; an unset address matches nothing.
  Position First(const constant::Metadata& metadata, Position from) const;

 private:
  using Bits = unsigned __int128;

  // The rules that test one family's addresses on one side.
  class Table {
   public:
    explicit Table(int width) : width_(width) {}
    void Add(bool trailing, int bits, Bits address, Position position);
    bool empty() const { return groups_.empty(); }
    Position First(Bits address, Position from) const;

   private:
    struct BitsHash {
      size_t operator()(Bits b) const;
    };
    // The rules that test the same count of leading (or trailing) bits.
    struct Group {
      bool trailing;
      int bits;
      Bits mask;
      std::unordered_map<Bits, PositionList, BitsHash> rules;
    };
    int width_;
    std::vector<Group> groups_;
  };

  static Bits ToBits(const common::IPBytes& address);
  Table& TableFor(bool source, size_t size);

  Table source_v4_{32};
  Table source_v6_{128};
  Table destination_v4_{32};
  Table destination_v6_{128};
};

}  // namespace tarsel::rules::index
