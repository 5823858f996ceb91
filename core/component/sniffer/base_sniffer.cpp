#include "component/sniffer/base_sniffer.h"

namespace tarsel::component::sniffer {

const Error ErrNoClue = Error::New("not enough information for making a decision");
const Error ErrNotHTTP = Error::New("not an HTTP");
const Error ErrHostIsIP = Error::New("host is ip");
const Error ErrNotTLSHeader = Error::New("not TLS header");
const Error ErrNotClientHello = Error::New("not client hello");
const Error ErrUnsupportedSniffer = Error::New("unsupported sniffer");
const Error ErrAllSnifferFailed = Error::New("all sniffer failed");
const Error ErrTODO = Error::New("TODO");

SniffResult NeedAtLeastData(int64_t length) {
  return SniffResult{{}, Errorf("%w, need at least length: %d", ErrNoClue, length), length};
}

bool IsValidDomain(std::string_view name) {
  if (name == ".") return true;
  if (name.empty() || name.size() > 254) return false;
  if (name.size() == 254 && name.back() != '.') return false;
  bool non_numeric = false;
  char last = '.';
  size_t label_len = 0;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      non_numeric = true;
      ++label_len;
    } else if (c >= '0' && c <= '9') {
      ++label_len;
    } else if (c == '-') {
      if (last == '.') return false;
      non_numeric = true;
      ++label_len;
    } else if (c == '.') {
      if (last == '.' || last == '-') return false;
      if (label_len > 63 || label_len == 0) return false;
      label_len = 0;
    } else {
      return false;
    }
    last = c;
  }
  if (last == '-' || label_len > 63) return false;
  return non_numeric;
}

}  // namespace tarsel::component::sniffer
