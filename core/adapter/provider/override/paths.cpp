/*
 * Finds the places that an override names inside a value, then writes to them or deletes them.
 * `ResolveTarget` only reads: it turns target stages into selections, each a pointer to a value
 * plus the concrete path that leads to it. `UpdatePath` walks a path in a mutable value, creates
 * missing maps and lists on the way and calls an updater at the end, such as one built by
 * `AssignmentUpdater`. `DeletePaths` applies a whole set of paths in one pass. Work and allocation
 * are charged to a shared `Budget`, so a costly expression ends in an error.
 */
#include "adapter/provider/override/paths.h"

namespace tarsel::adapter::provider::override {

namespace {

// One shared object for every child that does not exist. Selections keep its address after the
// expansion returns, so it needs static lifetime.
const Value kMissingValue;

PathSegment KeySegment(const std::string& key) {
  PathSegment s;
  s.kind = PathSegment::Kind::Key;
  s.key = key;
  return s;
}

PathSegment IndexSegment(int64_t index) {
  PathSegment s;
  s.kind = PathSegment::Kind::Index;
  s.index = index;
  return s;
}

// Expands depth first: `path` holds the concrete steps taken so far, `segments` those still to
// follow. A missing key or an index past the end still yields a selection, so that an assignment
// can create it. A value of the wrong kind yields none and is not an error.
Error ExpandTargetPath(const Value* v, const std::vector<PathSegment>& path,
                       std::span<const PathSegment> segments, std::vector<Selection>& out) {
  if (segments.empty()) {
    // Checked before the push, and `out` is shared by all selections of a stage, so the limit
    // applies to their total.
    if (Error err = Budget::StreamSize(out.size() + 1)) return err;
    out.push_back(Selection{v, path});
    return {};
  }
  const PathSegment& segment = segments.front();
  const auto rest = segments.subspan(1);
  // Each branch extends its own copy of `path`, so siblings under an iteration do not see each
  // other's steps.
  auto follow = [&](const Value* child, PathSegment step) {
    std::vector<PathSegment> longer = path;
    longer.push_back(std::move(step));
    return ExpandTargetPath(child, longer, rest, out);
  };
  switch (segment.kind) {
    case PathSegment::Kind::Key:
      if (v->IsNull()) return follow(&kMissingValue, segment);
      if (KindOf(*v) == Kind::Map) {
        const Value* child = FindKey(*v, segment.key);
        return follow(child != nullptr ? child : &kMissingValue, segment);
      }
      return {};
    case PathSegment::Kind::Index:
      // With no list to count from, a negative index stays negative in the path. `UpdatePath`
      // later makes an empty list here, and -1 + 0 is rejected as out of range.
      if (v->IsNull()) return follow(&kMissingValue, segment);
      if (v->kind() == Value::Kind::List) {
        const auto n = static_cast<int64_t>(v->AsList().size());
        // In a list of 3, -1 becomes 2 and the resolved index goes into the path. -4 becomes -1,
        // which lies before the start and selects nothing; 3 selects the missing value.
        const int64_t i = segment.index < 0 ? segment.index + n : segment.index;
        if (i < 0) return {};
        const Value* child = i < n ? &v->AsList()[static_cast<size_t>(i)] : &kMissingValue;
        return follow(child, IndexSegment(i));
      }
      return {};
    case PathSegment::Kind::Iterate:
      if (v->kind() == Value::Kind::List) {
        const Value::List& items = v->AsList();
        // An iteration is replaced by one concrete index or key per child, so the resulting paths
        // contain no iterate step. Null has no children and gives no selection.
        for (size_t i = 0; i < items.size(); ++i) {
          if (Error err = follow(&items[i], IndexSegment(static_cast<int64_t>(i)))) return err;
        }
      } else if (KindOf(*v) == Kind::Map) {
        for (const MapEntry* e : SortedEntries(*v)) {
          if (Error err = follow(&e->value, KeySegment(e->key.AsString()))) return err;
        }
      }
      return {};
  }
  return {};
}

}  // namespace

std::string Path::String() const {
  std::string out = ".";
  for (size_t i = 0; i < segments.size(); ++i) {
    const PathSegment& s = segments[i];
    switch (s.kind) {
      case PathSegment::Kind::Key:
        if (i > 0) out += ".";
        out += s.key;
        break;
      case PathSegment::Kind::Index:
        out += "[" + std::to_string(s.index) + "]";
        break;
      case PathSegment::Kind::Iterate:
        out += "[]";
        break;
    }
  }
  return out;
}

// Reaching a value of the wrong kind succeeds without calling the updater. `level` is the nesting
// of `value` and grows by one with each step down.
Error UpdatePath(Value& value, std::span<const PathSegment> segments, const Updater& updater,
                 Budget& budget, int level) {
  if (segments.empty()) {
    if (Error err = updater(value)) return err;
    // The depth is known only after the update, so the check follows it. The deeper the place, the
    // less nesting its new value may have: two levels further down, two fewer are allowed.
    return CheckDepth(value, kMaxNesting - level + 1);
  }
  if (Error err = budget.Step()) return err;
  const PathSegment& segment = segments.front();
  const auto rest = segments.subspan(1);
  // A missing map or list is created only when the update inside it succeeds.
  const auto update_created = [&](Value created) -> Error {
    // Recurses with the same segments and level. The new container is no longer null, so the
    // second pass takes the ordinary branch.
    if (Error err = UpdatePath(created, segments, updater, budget, level)) return err;
    value = std::move(created);
    return {};
  };
  switch (segment.kind) {
    case PathSegment::Kind::Key: {
      if (value.IsNull()) return update_created(Value::MakeMap());
      if (KindOf(value) != Kind::Map) return {};
      if (Value* child = FindKey(value, segment.key)) {
        return UpdatePath(*child, rest, updater, budget, level + 1);
      }
      // The child is built apart and attached last; if the update below fails, the map does not
      // gain a key.
      Value child;
      if (Error err = UpdatePath(child, rest, updater, budget, level + 1)) return err;
      SetKey(value, segment.key, std::move(child));
      return {};
    }
    case PathSegment::Kind::Index: {
      if (value.IsNull()) return update_created(Value::MakeList());
      if (value.kind() != Value::Kind::List) return {};
      Value::List& items = value.AsList();
      const auto n = static_cast<int64_t>(items.size());
      // Unlike in `ExpandTargetPath`, a negative index that lies before the start is an error
      // here, not a silent skip.
      const int64_t i = segment.index < 0 ? segment.index + n : segment.index;
      // Padding up to any index would let one line allocate without bound.
      if (i < 0 || i > kMaxWrittenIndex) {
        return Errorf("array index %d is out of range", segment.index);
      }
      if (i < n) return UpdatePath(items[static_cast<size_t>(i)], rest, updater, budget, level + 1);
      Value child;
      if (Error err = UpdatePath(child, rest, updater, budget, level + 1)) return err;
      // Charges for the added slots before allocating them. Writing index 4 in a list of 2 adds 4
      // + 1 - 2 = 3 slots, of which 2 and 3 keep the default value.
      if (Error err = budget.Bytes(sizeof(Value) * static_cast<size_t>(i + 1 - n))) return err;
      items.resize(static_cast<size_t>(i) + 1);
      items[static_cast<size_t>(i)] = std::move(child);
      return {};
    }
    case PathSegment::Kind::Iterate:
      if (value.kind() == Value::Kind::List) {
        for (Value& item : value.AsList()) {
          if (Error err = UpdatePath(item, rest, updater, budget, level + 1)) return err;
        }
      } else if (KindOf(value) == Kind::Map) {
        for (MapEntry& e : value.AsMap()) {
          if (Error err = UpdatePath(e.value, rest, updater, budget, level + 1)) return err;
        }
      }
      return {};
  }
  return {};
}

Result<std::vector<Selection>> ResolveTarget(const AssignmentTarget& target, const Value& entry,
                                             Budget& budget) {
  // Starts from the entry itself with an empty path. The pointers refer into `entry`, so they hold
  // only while it is not modified; the paths remain for later writes.
  std::vector<Selection> selections{Selection{&entry, {}}};
  for (const TargetStage& stage : target.stages) {
    std::vector<Selection> next;
    if (stage.path) {
      for (const Selection& s : selections) {
        if (Error err = ExpandTargetPath(s.value, s.path, stage.path->segments, next)) return err;
      }
    } else {
      for (Selection& s : selections) {
        // The condition sees the selected value, not the whole entry. One truthy result is enough,
        // several still keep the selection once, and an empty stream drops it.
        Result<Stream> results = EvalStream(*stage.condition, *s.value, budget);
        if (!results) return results.error();
        bool keep = false;
        for (const Value& r : *results)
          keep = keep || Truthy(r);
        if (keep) next.push_back(std::move(s));
      }
    }
    selections = std::move(next);
  }
  return selections;
}

// Matches all lists against the original positions, so deleting `.[0]` and `.[1]` from [a, b, c]
// leaves [c]; one after the other, the second would hit c instead. Absent keys and indices out of
// range are ignored.
Error DeletePaths(Value& value, const std::vector<std::span<const PathSegment>>& lists,
                  Budget& budget) {
  // Every element or entry is matched against every list.
  const size_t size = value.kind() == Value::Kind::List  ? value.AsList().size()
                      : value.kind() == Value::Kind::Map ? value.AsMap().size()
                                                         : 0;
  // Dividing the limit keeps the product in the next line from overflowing.
  if (lists.size() != 0 && size > kMaxSteps / lists.size()) return LimitError();
  if (Error err = budget.Step(size * lists.size() + 1)) return err;
  if (value.kind() == Value::Kind::List) {
    Value::List& items = value.AsList();
    const auto n = static_cast<int64_t>(items.size());
    // `removed` marks items whose path ends here; `pending` collects the remaining steps for items
    // to be searched further down. If both apply, removal wins and the pending steps are dropped.
    std::vector<bool> removed(items.size());
    std::vector<std::vector<std::span<const PathSegment>>> pending(items.size());
    auto mark = [&](size_t i, std::span<const PathSegment> list) {
      if (list.size() == 1) {
        removed[i] = true;
      } else {
        pending[i].push_back(list.subspan(1));
      }
    };
    for (const auto& list : lists) {
      // An empty path names the value itself, which cannot be removed from inside it.
      if (list.empty()) continue;
      const PathSegment& first = list.front();
      if (first.kind == PathSegment::Kind::Index) {
        const int64_t i = first.index < 0 ? first.index + n : first.index;
        if (i >= 0 && i < n) mark(static_cast<size_t>(i), list);
      } else if (first.kind == PathSegment::Kind::Iterate) {
        for (size_t i = 0; i < items.size(); ++i)
          mark(i, list);
      }
    }
    Value::List kept;
    kept.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (removed[i]) continue;
      if (!pending[i].empty()) {
        // On an error, the items already moved to `kept` are lost from the list, so the caller
        // must not go on using the value.
        if (Error err = DeletePaths(items[i], pending[i], budget)) return err;
      }
      kept.push_back(std::move(items[i]));
    }
    items = std::move(kept);
    return {};
  }
  if (KindOf(value) != Kind::Map) return {};
  Value::Map& entries = value.AsMap();
  for (auto it = entries.begin(); it != entries.end();) {
    bool remove = false;
    std::vector<std::span<const PathSegment>> below;
    for (const auto& list : lists) {
      if (list.empty()) continue;
      const PathSegment& first = list.front();
      const bool matches =
          first.kind == PathSegment::Kind::Iterate ||
          (first.kind == PathSegment::Kind::Key && first.key == it->key.AsString());
      if (!matches) continue;
      if (list.size() == 1) {
        remove = true;
      } else {
        below.push_back(list.subspan(1));
      }
    }
    if (remove) {
      // erase returns the next entry, so the increment at the end of the loop must be skipped.
      it = entries.erase(it);
      continue;
    }
    if (!below.empty()) {
      if (Error err = DeletePaths(it->value, below, budget)) return err;
    }
    ++it;
  }
  return {};
}

Error ReplaceMapping(Value& entry, const Value& mapping, Budget& budget) {
  // The copy is complete before `entry` is touched, so a failed clone leaves the entry as it was.
  Result<Value> copy = Clone(mapping, budget);
  if (!copy) return copy.error();
  entry = std::move(*copy);
  return {};
}

// The returned updater holds references to its arguments, which must outlive it. `value` must hold
// a result unless `op` is UpdateAssign, which evaluates its expression anew for each place.
Updater AssignmentUpdater(TokenKind op, const Expr& value_expr, Single& value, size_t& places_left,
                          Budget& budget) {
  switch (op) {
    case TokenKind::Assign:
      return [&value, &budget, &places_left](Value& place) -> Error {
        // `places_left` must start at the number of places to be written: with 3, the first two
        // get clones and the last takes the value itself, saving a copy. No place may be written
        // after that.
        if (--places_left == 0) {
          place = std::move(*value);
          return {};
        }
        Result<Value> fresh = Clone(*value, budget);
        if (!fresh) return fresh.error();
        place = std::move(*fresh);
        return {};
      };
    case TokenKind::UpdateAssign:
      return [&value_expr, &budget](Value& place) -> Error {
        Result<Single> fresh = EvalSingle(value_expr, place, budget);
        if (!fresh) return fresh.error();
        // The expression sees the old value, so `. + 1` turns 4 into 5. Without a result the place
        // keeps what it had.
        if (*fresh) place = std::move(**fresh);
        return {};
      };
    default: {
      // Any operator not named here is treated as "*", so callers must pass assignment operators
      // only.
      const std::string_view symbol = op == TokenKind::AddAssign        ? "+"
                                      : op == TokenKind::SubtractAssign ? "-"
                                                                        : "*";
      return [symbol, &value, &budget](Value& place) -> Error {
        // The old value is the left operand, which matters for "-". `value` is not moved from, as
        // the next place needs it again.
        Result<Value> fresh = EvaluateBinary(symbol, place, *value, budget);
        if (!fresh) return fresh.error();
        place = std::move(*fresh);
        return {};
      };
    }
  }
}

}  // namespace tarsel::adapter::provider::override
