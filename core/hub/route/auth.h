#pragma once
// The bearer secret of the authenticated routes.
#include <string>
#include <string_view>

#include "hub/route/router.h"

namespace tarsel::hub::route {

// Equal texts, compared in time that depends only on the length.
bool safeEqual(std::string_view a, std::string_view b);

// A WebSocket request may carry the secret as "?token="; every other request as
// "Authorization: Bearer <secret>". Refused requests get 401 "Unauthorized".
Router::Guard authentication(std::string secret);

}  // namespace tarsel::hub::route
