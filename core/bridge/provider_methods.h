#pragma once
// Providers and geodata: "getExternalProviders", "getExternalProvider",
// "updateExternalProvider", "sideLoadExternalProvider", "updateGeoData" and "getCountryCode".
#include "bridge/hub.h"

namespace tarsel::bridge {

Immediate onGetExternalProviders(const Json& data);
Immediate onGetExternalProvider(const Json& data);
void onUpdateExternalProvider(const Json& data, ReplyFunction reply);
void onSideLoadExternalProvider(const Json& data, ReplyFunction reply);
void onUpdateGeoData(const Json& data, ReplyFunction reply);
void onGetCountryCode(const Json& data, ReplyFunction reply);

}  // namespace tarsel::bridge
