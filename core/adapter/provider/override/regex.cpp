#include "adapter/provider/override/regex.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <vector>

#include "adapter/provider/override/strings.h"

namespace tarsel::adapter::provider::override {

namespace {

// A reference after "$": a name of letters, digits and "_" (in braces or not); a name of
// digits only, without a leading zero, is a group number.
struct Reference {
  std::string name;
  int number = -1;
  size_t end = 0;  // offset past the reference
};

std::optional<Reference> ScanReference(std::string_view t, size_t i) {
  if (i >= t.size()) return std::nullopt;
  const bool brace = t[i] == '{';
  if (brace) ++i;
  const size_t start = i;
  while (i < t.size()) {
    size_t length = 1;
    const char32_t c = DecodeCharacter(t, i, length);
    const bool word =
        c == '_' || u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
    if (!word || (c == 0xFFFD && length == 1)) break;
    i += length;
  }
  if (i == start) return std::nullopt;
  Reference ref;
  ref.name = std::string(t.substr(start, i - start));
  if (brace) {
    if (i >= t.size() || t[i] != '}') return std::nullopt;
    ++i;
  }
  ref.end = i;
  int number = 0;
  for (char c : ref.name) {
    if (c < '0' || c > '9' || number >= 100'000'000) {
      number = -1;
      break;
    }
    number = number * 10 + (c - '0');
  }
  if (ref.name.size() > 1 && ref.name[0] == '0') number = -1;
  ref.number = number;
  return ref;
}

}  // namespace

CompiledRegex::~CompiledRegex() = default;

std::shared_ptr<const CompiledRegex> CompiledRegex::Compile(std::string_view pattern) {
  std::shared_ptr<CompiledRegex> compiled(new CompiledRegex());
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    compiled->error_ = Errorf("invalid regular expression: %w", Error::New(re->error()));
  } else {
    compiled->re_ = std::move(re);
  }
  return compiled;
}

bool CompiledRegex::Test(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

Result<std::string> CompiledRegex::ReplaceAll(std::string_view text, std::string_view replacement,
                                              Budget& budget) const {
  const re2::StringPiece subject(text.data(), text.size());
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re_->NumberOfCapturingGroups()) + 1);
  const auto& names = re_->NamedCapturingGroups();
  auto expand = [&](std::string& out) {
    for (size_t i = 0; i < replacement.size();) {
      const char c = replacement[i];
      if (c != '$') {
        out.push_back(c);
        ++i;
        continue;
      }
      if (i + 1 < replacement.size() && replacement[i + 1] == '$') {
        out.push_back('$');
        i += 2;
        continue;
      }
      std::optional<Reference> ref = ScanReference(replacement, i + 1);
      if (!ref) {
        out.push_back('$');
        ++i;
        continue;
      }
      int index = ref->number;
      if (index < 0) {
        const auto it = names.find(ref->name);
        if (it != names.end()) index = it->second;
      }
      if (index >= 0 && static_cast<size_t>(index) < groups.size() &&
          groups[static_cast<size_t>(index)].data() != nullptr) {
        const re2::StringPiece& g = groups[static_cast<size_t>(index)];
        out.append(g.data(), g.size());
      }
      i = ref->end;
    }
  };
  std::string out;
  size_t last_end = 0;
  size_t search = 0;
  while (search <= text.size()) {
    if (Error err = budget.Step()) return err;
    if (!re_->Match(subject, search, text.size(), RE2::UNANCHORED, groups.data(),
                    static_cast<int>(groups.size()))) {
      break;
    }
    const auto start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    out.append(text.substr(last_end, start - last_end));
    // An empty match right after another match is not replaced again.
    if (end > last_end || start == 0) expand(out);
    if (!budget.Fits(out.size())) return LimitError();
    last_end = end;
    size_t width = 0;
    if (search < text.size()) DecodeCharacter(text, search, width);
    if (search + width > end) {
      search += width;
    } else if (search + 1 > end) {
      search += 1;
    } else {
      search = end;
    }
  }
  out.append(text.substr(last_end));
  if (Error err = budget.Bytes(out.size())) return err;
  return out;
}

}  // namespace tarsel::adapter::provider::override
