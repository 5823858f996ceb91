#pragma once
// The cached list lives with the panel lists, shared with the account screens.
#include "app/panel/cached_panel_list.h"

namespace nerovik::purchase {

template <class Record>
using CachedPanelList = panel::CachedPanelList<Record>;

}  // namespace nerovik::purchase
