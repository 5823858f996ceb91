#pragma once
// GEOSITE: the connection's host is in a GeoSite list. The list's matcher is asked for at every
// use, so a rule follows a reload of the data file without being rebuilt.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/result.h"
#include "constant/rule.h"

namespace tarsel::rules::common {

class GEOSITE final : public constant::RuleGroup, public constant::DomainMatcher {
 public:
  GEOSITE(std::string code, std::string adapter)
      : country_(std::move(code)), adapter_(std::move(adapter)) {}

  constant::RuleType RuleType() const override { return constant::RuleType::GeoSite; }
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return country_; }
  std::vector<std::string> ProviderNames() const override { return {}; }
  // The sniffed host when there is one, else the host; never resolves.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  bool MatchDomain(const std::string& domain) const override;
  int GetRecodeSize() const override;

 private:
  std::string country_;
  std::string adapter_;
};

// Needs GeoSite.dat ("can't initial GeoSite: %s" is logged on failure) and the list's matcher
// ("load GeoSite data error, %w").
Result<std::shared_ptr<GEOSITE>> NewGEOSITE(const std::string& code, const std::string& adapter);

}  // namespace tarsel::rules::common
