#pragma once
// The path machinery shared by assignment statements and update expressions: choosing places
// through conditional targets, the creating update of a path, deleting several paths at once
// and replacing the entry's contents.
#include <functional>
#include <span>
#include <vector>

#include "adapter/provider/override/ast.h"

namespace tarsel::adapter::provider::override {

// Turns the value at a place into its new value, in place; on an error the place is unchanged.
using Updater = std::function<Error(Value& place)>;

// What an assignment operator does to each place of its path: "=" gives every place its own
// copy of `value`, and the last one (when `places_left` counts down to 0) the value itself;
// "|=" evaluates `value_expr` on the place; "+=", "-=" and "*=" combine the place with `value`.
// The updater refers to its arguments, which must outlive it.
Updater AssignmentUpdater(TokenKind op, const Expr& value_expr, Single& value, size_t& places_left,
                          Budget& budget);

// Writes through `segments` below `value`: missing maps and lists along key and index segments
// are created (lists padded with nulls), iterate segments visit every element or entry, and
// places below a value of the wrong kind are left alone. `level` is the nesting of `value`
// (1 for the entry), for the bound on the nesting of what is written.
Error UpdatePath(Value& value, std::span<const PathSegment> segments, const Updater& updater,
                 Budget& budget, int level = 1);

// One place chosen by a target: the value there (null when it does not exist yet) and the
// concrete key and index segments that lead to it.
struct Selection {
  const Value* value = nullptr;
  std::vector<PathSegment> path;
};
Result<std::vector<Selection>> ResolveTarget(const AssignmentTarget& target, const Value& entry,
                                             Budget& budget);

// Removes what each segment list names, every position resolved against the lists as they
// were before the deletion. Fails only when the work exceeds the budget.
Error DeletePaths(Value& value, const std::vector<std::span<const PathSegment>>& lists,
                  Budget& budget);

// Replaces the contents of `entry` by a deep copy of `mapping` (which may be `entry` itself).
Error ReplaceMapping(Value& entry, const Value& mapping, Budget& budget);

}  // namespace tarsel::adapter::provider::override
