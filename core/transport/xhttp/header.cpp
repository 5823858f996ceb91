#include "transport/xhttp/header.h"

#include <cctype>

#include "common/utils/text.h"

namespace tarsel::transport::xhttp {

namespace {
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  return common::utils::CanonicalHeaderName(name);
}

void Header::Set(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)] = {std::move(value)};
}

void Header::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::SetExact(std::string name, std::string value) {
  map_[std::move(name)] = {std::move(value)};
}

std::string Header::Get(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Header::Has(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  return it != map_.end() && !it->second.empty();
}

void Header::Del(std::string_view name) {
  map_.erase(CanonicalHeaderKey(name));
}

const std::vector<std::string>* Header::FindExact(const std::string& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

}  // namespace tarsel::transport::xhttp
