#pragma once
// Loaders of the records of one code from the GeoIP and GeoSite list files. "standard" reads
// and decodes the whole file; "memconservative" (the default) scans the entries, skips the
// others without decoding them and decodes only the wanted one, falling back to the whole
// file when the file does not have the expected shape.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/result.h"
#include "component/geodata/router/messages.h"

namespace tarsel::component::geodata {

class LoaderImplementation {
 public:
  virtual ~LoaderImplementation() = default;
  // `file` is a name inside the home directory; codes compare without case.
  virtual Result<std::vector<router::Domain>> LoadSiteByPath(const std::string& file,
                                                             const std::string& list) = 0;
  virtual Result<std::vector<router::Domain>> LoadSiteByBytes(std::string_view content,
                                                              const std::string& list) = 0;
  virtual Result<std::vector<router::CIDR>> LoadIPByPath(const std::string& file,
                                                         const std::string& code) = 0;
  virtual Result<std::vector<router::CIDR>> LoadIPByBytes(std::string_view content,
                                                          const std::string& code) = 0;
};

// A new loader of that name ("standard" or "memconservative"); "unable to locate GeoData
// loader %s" for any other name.
Result<std::unique_ptr<LoaderImplementation>> GetGeoDataLoader(const std::string& name);

}  // namespace tarsel::component::geodata
