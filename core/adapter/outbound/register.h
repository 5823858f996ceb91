#pragma once
// Makes every outbound type of this library known to adapter::ParseProxy by its "type" text.
namespace tarsel::adapter::outbound {

// Safe to call more than once; a later call registers the same constructors again.
void RegisterProxyTypes();

}  // namespace tarsel::adapter::outbound
