#pragma once
// The rule bundle: a 7z archive in the home directory (found as "BundleTRS.7z" ignoring case)
// whose entries seed fetched rule providers whose local file is missing or unusable.
#include <string>

#include "common/errors/result.h"
#include "component/resource/fetcher.h"

namespace tarsel::rules::bundle {

// The entry at `path_in_bundle` ("/"-separated) of the bundle, read whole with its time.
// "open bundle file error: %s" when the archive cannot be opened, "open path in bundle file
// error: %s" when it has no such entry.
Result<component::resource::BundleContent> Open(const std::string& path_in_bundle);

// The fetcher's opener for one entry; none for an empty path.
component::resource::BundleOpener MakeBundleFile(const std::string& path_in_bundle);

}  // namespace tarsel::rules::bundle
