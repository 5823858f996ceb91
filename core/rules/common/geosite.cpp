/*
 * Matches a connection's host against a named GeoSite list. Match picks the host and hands it to
 * MatchDomain, which fetches the list's matcher by name and asks it. NewGEOSITE initialises the
 * data and loads the list once, so that a bad name is reported at creation.
 */
#include "rules/common/geosite.h"

#include "component/geodata/geodata.h"
#include "log/log.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> GEOSITE::Match(constant::Metadata& metadata,
                                            const constant::RuleMatchHelper&) {
  return {MatchDomain(metadata.SniffHost.empty() ? metadata.Host : metadata.SniffHost), adapter_};
}

bool GEOSITE::MatchDomain(const std::string& domain) const {
  // Tested before the list is asked, so a connection without a host cannot match even a negated
  // list such as "!cn".
  if (domain.empty()) return false;
  auto matcher = component::geodata::LoadGeoSiteMatcher(country_);
  return matcher && (*matcher)->ApplyDomain(domain);
}

int GEOSITE::GetRecodeSize() const {
  auto matcher = component::geodata::LoadGeoSiteMatcher(country_);
  // A list that cannot be loaded counts as 0 records.
  return matcher ? (*matcher)->Count() : 0;
}

Result<std::shared_ptr<GEOSITE>> NewGEOSITE(const std::string& code, const std::string& adapter) {
  if (Error err = component::geodata::InitGeoSite()) {
    log::Errorln("can't initial GeoSite: %s", err.text());
    return err;
  }
  auto rule = std::make_shared<GEOSITE>(code, adapter);
  // Loaded for the check and the record count alone; the rule keeps just the name. The code is
  // passed on as written, without lower-casing.
  auto matcher = component::geodata::LoadGeoSiteMatcher(code);
  if (!matcher) return Errorf("load GeoSite data error, %w", matcher.error());
  log::Infoln("Finished initial GeoSite rule %s => %s, records: %d", code, adapter,
              (*matcher)->Count());
  return rule;
}

}  // namespace tarsel::rules::common
