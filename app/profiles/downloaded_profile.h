#pragma once

#include <vector>

#include "app/records/profile.h"

namespace nerovik::profiles {

// The downloaded profile laid onto the one of its id the app holds now: the download owns the
// address, the name, the usage and the download time; a line picked, a group unfolded or an
// override changed while it ran stays. Without one (a new profile), the download as is.
records::Profile ontoCurrentProfile(const std::vector<records::Profile>& current,
                                    records::Profile downloaded);

}  // namespace nerovik::profiles
