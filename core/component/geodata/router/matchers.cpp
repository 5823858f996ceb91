/*
 * Turns decoded geodata records into immutable matchers handed out through shared pointers to
 * const. Each builder walks its records once, gives up at the first one it cannot use, and
 * completes its set or group only after the last record has been added. Domain lists have two
 * interchangeable forms: one asks a domain set and then walks the keywords and expressions, the
 * other lower-cases the name and leaves the rest to MphMatcherGroup. The negating wrappers hold
 * another matcher, flip its answer and pass its count through.
 */
#include "component/geodata/router/matchers.h"

#include <re2/re2.h>

#include "common/unicode/lower.h"
#include "component/cidr/ip_cidr_set.h"
#include "component/geodata/router/mph_matcher_group.h"
#include "component/trie/domain_set.h"

namespace tarsel::component::geodata::router {

namespace {

// A keyword or a regular expression, tested on the name as it was passed in.
struct OtherMatcher {
  // Read only when regex is null, so a record fills one of the two and Match tests regex first.
  std::string keyword;
  std::shared_ptr<const re2::RE2> regex;

  bool Match(std::string_view name) const {
    // PartialMatch is unanchored: an expression that must cover the whole name needs its own ^ and
    // $.
    if (regex) return re2::RE2::PartialMatch(name, *regex);
    return name.find(keyword) != std::string_view::npos;
  }
};

class SuccinctDomainMatcher final : public DomainMatcher {
 public:
  SuccinctDomainMatcher(std::shared_ptr<trie::DomainSet> set, std::vector<OtherMatcher> others,
                        int count)
      : set_(std::move(set)), others_(std::move(others)), count_(count) {}
  bool ApplyDomain(std::string_view domain) const override {
    // The set goes first because it answers with one query, while the loop below costs one test
    // per keyword or expression.
    if (set_ && set_->Has(domain)) return true;
    for (const auto& m : others_) {
      if (m.Match(domain)) return true;
    }
    return false;
  }
  int Count() const override { return count_; }

 private:
  std::shared_ptr<trie::DomainSet> set_;
  std::vector<OtherMatcher> others_;
  int count_;
};

class V2rayDomainMatcher final : public DomainMatcher {
 public:
  V2rayDomainMatcher(std::unique_ptr<MphMatcherGroup> group, int count)
      : group_(std::move(group)), count_(count) {}
  bool ApplyDomain(std::string_view domain) const override {
    // The group's table compares bytes exactly and holds lower-cased patterns, so the name has to
    // be folded first. Expressions therefore see the lower-cased name too. The temporary string
    // lives until the end of this statement, long enough because Match returns ids and no views.
    return !group_->Match(common::unicode::ToLower(domain)).empty();
  }
  int Count() const override { return count_; }

 private:
  std::unique_ptr<MphMatcherGroup> group_;
  int count_;
};

class GeoIPRangeMatcher final : public IPMatcher {
 public:
  GeoIPRangeMatcher(std::shared_ptr<cidr::IpCidrSet> set, int count)
      : set_(std::move(set)), count_(count) {}
  bool Match(const boost::asio::ip::address& ip) const override { return set_->IsContain(ip); }
  int Count() const override { return count_; }

 private:
  std::shared_ptr<cidr::IpCidrSet> set_;
  int count_;
};

class NotDomainMatcher final : public DomainMatcher {
 public:
  // The wrapped matcher must not be null, since every call dereferences it.
  explicit NotDomainMatcher(DomainMatcherPtr m) : m_(std::move(m)) {}
  bool ApplyDomain(std::string_view domain) const override { return !m_->ApplyDomain(domain); }
  int Count() const override { return m_->Count(); }

 private:
  DomainMatcherPtr m_;
};

class NotIPMatcher final : public IPMatcher {
 public:
  explicit NotIPMatcher(IPMatcherPtr m) : m_(std::move(m)) {}
  bool Match(const boost::asio::ip::address& ip) const override { return !m_->Match(ip); }
  int Count() const override { return m_->Count(); }

 private:
  IPMatcherPtr m_;
};

}  // namespace

Result<DomainMatcherPtr> NewSuccinctMatcherGroup(const std::vector<Domain>& domains) {
  trie::DomainSetBuilder builder;
  std::vector<OtherMatcher> others;
  for (const Domain& d : domains) {
    switch (d.Type) {
      case Plain:
        others.push_back({d.Value, nullptr});
        break;
      case Regex: {
        re2::RE2::Options options;
        // Keeps RE2 from logging a bad pattern itself; the caller gets the reason through the
        // returned error.
        options.set_log_errors(false);
        // RE2 objects cannot be copied, so a shared pointer lets OtherMatcher live in a vector.
        auto re = std::make_shared<const re2::RE2>(d.Value, options);
        if (!re->ok()) return Errorf("error parsing regexp: %s: `%s`", re->error(), d.Value);
        others.push_back({"", std::move(re)});
        break;
      }
      case RootDomain:
        // The "+." prefix makes the entry cover the name and everything below it: "a.example"
        // accepts "a.example" and "x.a.example" but not "xa.example".
        if (Error err = builder.Insert("+." + d.Value)) return err;
        break;
      case Full:
        if (Error err = builder.Insert(d.Value)) return err;
        break;
      // A record of another type adds nothing to the matcher yet still counts in domains.size();
      // NewMphMatcherGroup rejects the same record.
      default:
        break;
    }
  }
  return DomainMatcherPtr(std::make_shared<SuccinctDomainMatcher>(
      builder.Build(), std::move(others), static_cast<int>(domains.size())));
}

Result<DomainMatcherPtr> NewMphMatcherGroup(const std::vector<Domain>& domains) {
  auto group = std::make_unique<MphMatcherGroup>();
  for (const Domain& d : domains) {
    MatcherType type;
    switch (d.Type) {
      case Plain:
        type = MatcherType::Substr;
        break;
      case Regex:
        type = MatcherType::Regex;
        break;
      case RootDomain:
        type = MatcherType::Domain;
        break;
      case Full:
        type = MatcherType::Full;
        break;
      default:
        return Errorf("unsupported domain type %s", DomainTypeName(d.Type));
    }
    auto added = group->AddPattern(d.Value, type);
    if (!added) return added.error();
  }
  // Must follow the last AddPattern and precede the first Match, because the lookup tables exist
  // only from here on.
  group->Build();
  return DomainMatcherPtr(
      std::make_shared<V2rayDomainMatcher>(std::move(group), static_cast<int>(domains.size())));
}

Result<IPMatcherPtr> NewGeoIPMatcher(const std::vector<CIDR>& cidrs) {
  auto set = cidr::NewIpCidrSet();
  for (const CIDR& c : cidrs) {
    boost::asio::ip::address addr;
    // The byte length alone selects the address family, and testing it before the copy keeps the
    // copy within the fixed-size array.
    if (c.Ip.size() == 4) {
      boost::asio::ip::address_v4::bytes_type b;
      std::copy(c.Ip.begin(), c.Ip.end(), b.begin());
      addr = boost::asio::ip::address_v4(b);
    } else if (c.Ip.size() == 16) {
      boost::asio::ip::address_v6::bytes_type b;
      std::copy(c.Ip.begin(), c.Ip.end(), b.begin());
      addr = boost::asio::ip::address_v6(b);
    } else {
      return Errorf("error when loading GeoIP: invalid IP: %s", c.Ip);
    }
    // The clamp comes before the cast so that a huge prefix cannot turn negative: 4294967295
    // becomes 1000, not -1. As 1000 exceeds both 32 and 128, it is still refused as too long.
    if (Error err = set->AddIpCidr(addr, static_cast<int>(std::min<uint32_t>(c.Prefix, 1000)))) {
      return Errorf("error when loading GeoIP: %w", err);
    }
  }
  if (Error err = set->Merge()) return err;
  return IPMatcherPtr(std::make_shared<GeoIPRangeMatcher>(set, static_cast<int>(cidrs.size())));
}

DomainMatcherPtr NewNotDomainMatcherGroup(DomainMatcherPtr matcher) {
  return std::make_shared<NotDomainMatcher>(std::move(matcher));
}

IPMatcherPtr NewNotIpMatcherGroup(IPMatcherPtr matcher) {
  return std::make_shared<NotIPMatcher>(std::move(matcher));
}

}  // namespace tarsel::component::geodata::router
