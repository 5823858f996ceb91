// Schemes still to come; their lines are skipped for now.
#include "common/convert/link_entry.h"

namespace tarsel::common::convert {

void ConvertTrojan(Conversion&, std::string_view) {}
void ConvertTuic(Conversion&, std::string_view) {}
void ConvertHysteria(Conversion&, std::string_view) {}
void ConvertHysteria2(Conversion&, std::string_view, std::string_view) {}
void ConvertAnyTLS(Conversion&, std::string_view) {}
void ConvertMieru(Conversion&, std::string_view) {}
void ConvertVMess(Conversion&, std::string_view) {}
void ConvertVLESS(Conversion&, std::string_view) {}

}  // namespace tarsel::common::convert
