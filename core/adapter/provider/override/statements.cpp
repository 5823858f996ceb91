// What the three statement kinds do to one proxy entry.
#include <cstdint>

#include "adapter/provider/override/ast.h"
#include "adapter/provider/override/paths.h"

namespace tarsel::adapter::provider::override {

namespace {

bool HasIterate(const Path& path) {
  for (const PathSegment& s : path.segments) {
    if (s.kind == PathSegment::Kind::Iterate) return true;
  }
  return false;
}

Error RootMustBeMapping(const Value& entry) {
  if (KindOf(entry) == Kind::Map) return {};
  return Errorf("root expression must produce a mapping, got %s", TypeName(entry));
}

}  // namespace

Error AssignStatement::Apply(Value& entry, Budget& budget) const {
  Single value;
  if (op_ != TokenKind::UpdateAssign) {
    Result<Single> v = EvalSingle(*value_, entry, budget);
    if (!v) return v.error();
    if (!*v) return {};
    value = std::move(*v);
  }
  // Every place gets its own copy; the last one (known when places are counted) takes the
  // value itself, which spares copying large values.
  size_t places_left = target_ || HasIterate(path_) ? SIZE_MAX : 1;
  const Updater updater = AssignmentUpdater(op_, *value_, value, places_left, budget);
  // The root path works on a copy: a result that is no mapping leaves the entry as it was.
  auto update = [&](std::span<const PathSegment> segments, const auto& wrap) -> Error {
    if (!segments.empty()) {
      if (Error err = UpdatePath(entry, segments, updater, budget)) return wrap(err);
      return {};
    }
    Result<Value> copy = Clone(entry, budget);
    if (!copy) return wrap(copy.error());
    if (Error err = updater(*copy)) return wrap(err);
    if (Error err = CheckDepth(*copy)) return wrap(err);
    if (Error err = RootMustBeMapping(*copy)) return err;
    entry = std::move(*copy);
    return {};
  };
  if (!target_) {
    return update(path_.segments, [this](const Error& err) {
      return Errorf("update %s: %w", path_.String(), err);
    });
  }
  Result<std::vector<Selection>> selections = ResolveTarget(*target_, entry, budget);
  if (!selections) return selections.error();
  places_left = selections->size();
  for (const Selection& selection : *selections) {
    if (Error err = update(selection.path, [](const Error& cause) {
          return Errorf("update selected path: %w", cause);
        })) {
      return err;
    }
  }
  return {};
}

Error DeleteStatement::Apply(Value& entry, Budget& budget) const {
  std::vector<std::span<const PathSegment>> lists;
  lists.reserve(paths_.size());
  for (const Path& path : paths_)
    lists.emplace_back(path.segments);
  return DeletePaths(entry, lists, budget);
}

Error FilterStatement::Apply(Value& entry, Budget& budget) const {
  Result<Single> v = EvalSingle(*expression_, entry, budget);
  if (!v) return v.error();
  if (!*v) return Error::New("filter expression produced no result; a mapping is required");
  if (KindOf(**v) != Kind::Map) {
    return Errorf("filter expression must produce a mapping, got %s", TypeName(**v));
  }
  entry = std::move(**v);
  return {};
}

}  // namespace tarsel::adapter::provider::override
