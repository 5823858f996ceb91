#include "app/records/profile_labels.h"

#include <algorithm>
#include <cctype>

namespace nerovik::records {
namespace {

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool labelTakenByOther(const std::vector<Profile>& profiles, const std::string& label,
                       const std::string& id) {
  return std::any_of(profiles.begin(), profiles.end(),
                     [&](const Profile& p) { return p.id != id && p.label == label; });
}

}  // namespace

std::string nextCopyLabel(const std::string& text) {
  if (text.size() >= 3 && text.back() == ')') {
    const size_t close = text.size() - 1;
    size_t first = close;
    while (first > 0 && isDigit(text[first - 1]))
      --first;
    if (first < close && first > 0 && text[first - 1] == '(') {
      // Decimal addition on the text itself: the number may be longer than any integer.
      std::string number = text.substr(first, close - first);
      int i = static_cast<int>(number.size()) - 1;
      while (i >= 0 && number[i] == '9')
        number[i--] = '0';
      if (i < 0) {
        number.insert(number.begin(), '1');
      } else {
        ++number[i];
      }
      return text.substr(0, first) + number + ")";
    }
  }
  return text + "(1)";
}

std::optional<std::string> uniqueProfileLabel(const std::vector<Profile>& profiles,
                                              const std::optional<std::string>& label,
                                              const std::string& id) {
  std::optional<std::string> current = label;
  for (;;) {
    const std::string candidate = current.value_or(id);
    if (!labelTakenByOther(profiles, candidate, id)) return current;
    current = nextCopyLabel(candidate);
  }
}

std::vector<Profile> withProfilePut(const std::vector<Profile>& profiles, Profile profile) {
  std::vector<Profile> next = profiles;
  profile.label = uniqueProfileLabel(next, profile.label, profile.id);
  profile.isUpdating = false;
  auto same =
      std::find_if(next.begin(), next.end(), [&](const Profile& p) { return p.id == profile.id; });
  if (same == next.end()) {
    next.push_back(std::move(profile));
  } else {
    *same = std::move(profile);
  }
  return next;
}

}  // namespace nerovik::records
