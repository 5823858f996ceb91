#pragma once
// The compiled form of an override expression: statements, paths and value-expression nodes.
// Nodes are immutable after parsing, so one compiled expression may run in several tasks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapter/provider/override/lexer.h"
#include "adapter/provider/override/limits.h"
#include "adapter/provider/override/values.h"

namespace tarsel::adapter::provider::override {

struct PathSegment {
  enum class Kind { Key, Index, Iterate };
  Kind kind = Kind::Key;
  std::string key;
  int64_t index = 0;  // negative counts from the end
};

struct Path {
  std::vector<PathSegment> segments;  // none: the root path "."
  // ".a[0][].b"; "." for the root path. Keys are written unquoted.
  std::string String() const;
};

class Expr {
 public:
  virtual ~Expr() = default;
  // Nodes that can produce any number of results.
  virtual bool IsStream() const { return false; }
  // Nodes that never yield more than one result evaluate without building streams.
  virtual bool AtMostOne() const { return !IsStream(); }
  // The node's one value without copying it, when it is a constant or a place in the input
  // (which must outlive the pointer); null otherwise.
  virtual const Value* Borrow(const Value& input) const {
    (void)input;
    return nullptr;
  }
  // One value or the no-match marker (stream nodes: exactly one result of EvalAll).
  virtual Result<Single> Eval(const Value& input, Budget& budget) const;
  virtual Result<Stream> EvalAll(const Value& input, Budget& budget) const;

  // Levels of nodes from this one down (a leaf is 1); evaluation recurses this deep.
  int height() const { return height_; }

 protected:
  void Above(const std::unique_ptr<const Expr>& child) {
    if (child && child->height_ + 1 > height_) height_ = child->height_ + 1;
  }
  void Above(const std::vector<std::unique_ptr<const Expr>>& children) {
    for (const auto& child : children)
      Above(child);
  }

 private:
  int height_ = 1;
};
using ExprPtr = std::unique_ptr<const Expr>;

// All results of `expr` for one input.
Result<Stream> EvalStream(const Expr& expr, const Value& input, Budget& budget);
// Exactly one value, the no-match marker for none, an error for several.
Result<Single> EvalSingle(const Expr& expr, const Value& input, Budget& budget);
// All results for each input in turn (a union goes branch by branch over all inputs).
Result<Stream> EvalStreamInputs(const Expr& expr, std::span<const Value> inputs, Budget& budget);
// The results of several expressions for one input, in order.
Result<Stream> EvalExpressionList(const std::vector<ExprPtr>& exprs, const Value& input,
                                  Budget& budget);

class PipelineExpr : public Expr {
 public:
  explicit PipelineExpr(std::vector<ExprPtr> stages) : stages_(std::move(stages)) {
    Above(stages_);
    for (const ExprPtr& stage : stages_)
      at_most_one_ = at_most_one_ && stage->AtMostOne();
  }
  bool IsStream() const override { return true; }
  bool AtMostOne() const override { return at_most_one_; }
  Result<Single> Eval(const Value& input, Budget& budget) const override;
  Result<Stream> EvalAll(const Value& input, Budget& budget) const override;

 private:
  std::vector<ExprPtr> stages_;
  bool at_most_one_ = true;
};

class UnionExpr : public Expr {
 public:
  explicit UnionExpr(std::vector<ExprPtr> values) : values_(std::move(values)) { Above(values_); }
  bool IsStream() const override { return true; }
  Result<Stream> EvalAll(const Value& input, Budget& budget) const override;
  Result<Stream> EvalAllInputs(std::span<const Value> inputs, Budget& budget) const;

 private:
  std::vector<ExprPtr> values_;
};

class LiteralExpr : public Expr {
 public:
  explicit LiteralExpr(Value value) : value_(std::move(value)) {}
  Result<Single> Eval(const Value& input, Budget& budget) const override;
  const Value* Borrow(const Value&) const override { return &value_; }
  const Value& value() const { return value_; }

 private:
  Value value_;
};

struct StringPart {
  std::string literal;
  ExprPtr expression;  // set for an interpolated piece
};

class StringExpr : public Expr {
 public:
  explicit StringExpr(std::vector<StringPart> parts) : parts_(std::move(parts)) {
    for (const StringPart& part : parts_)
      Above(part.expression);
  }
  Result<Single> Eval(const Value& input, Budget& budget) const override;

 private:
  std::vector<StringPart> parts_;
};

class PathExpr : public Expr {
 public:
  explicit PathExpr(Path path) : path_(std::move(path)) {
    for (const PathSegment& s : path_.segments)
      at_most_one_ = at_most_one_ && s.kind != PathSegment::Kind::Iterate;
  }
  bool IsStream() const override { return true; }
  bool AtMostOne() const override { return at_most_one_; }
  const Value* Borrow(const Value& input) const override;
  Result<Single> Eval(const Value& input, Budget& budget) const override;
  Result<Stream> EvalAll(const Value& input, Budget& budget) const override;

 private:
  Path path_;
  bool at_most_one_ = true;
};

class ArrayExpr : public Expr {
 public:
  explicit ArrayExpr(std::vector<ExprPtr> values) : values_(std::move(values)) { Above(values_); }
  Result<Single> Eval(const Value& input, Budget& budget) const override;

 private:
  std::vector<ExprPtr> values_;
};

struct MapExprEntry {
  std::string key;
  ExprPtr value;
};

class MapExpr : public Expr {
 public:
  explicit MapExpr(std::vector<MapExprEntry> entries) : entries_(std::move(entries)) {
    for (const MapExprEntry& entry : entries_)
      Above(entry.value);
  }
  Result<Single> Eval(const Value& input, Budget& budget) const override;

 private:
  std::vector<MapExprEntry> entries_;
};

class ValueUpdateExpr : public Expr {
 public:
  ValueUpdateExpr(Path path, TokenKind op, ExprPtr value)
      : path_(std::move(path)), op_(op), value_(std::move(value)) {
    Above(value_);
  }
  Result<Single> Eval(const Value& input, Budget& budget) const override;

 private:
  Path path_;
  TokenKind op_;
  ExprPtr value_;
};

class BinaryExpr : public Expr {
 public:
  BinaryExpr(std::string op, ExprPtr left, ExprPtr right)
      : op_(std::move(op)), left_(std::move(left)), right_(std::move(right)) {
    Above(left_);
    Above(right_);
  }
  bool IsStream() const override { return true; }
  bool AtMostOne() const override { return left_->AtMostOne() && right_->AtMostOne(); }
  Result<Single> Eval(const Value& input, Budget& budget) const override;
  Result<Stream> EvalAll(const Value& input, Budget& budget) const override;

 private:
  std::string op_;
  ExprPtr left_;
  ExprPtr right_;
};

class CompiledRegex;

// A plain built-in function: arguments are evaluated to single values first.
class FunctionExpr : public Expr {
 public:
  FunctionExpr(std::string name, std::vector<ExprPtr> args);
  ~FunctionExpr() override;
  Result<Single> Eval(const Value& input, Budget& budget) const override;

 private:
  Result<Single> Call(const Value& input, const std::vector<Value>& args, Budget& budget) const;
  // The regular expression of `test` and `sub` when their first argument is a text literal:
  // compiled once here, with the same answers as compiling per call.
  std::shared_ptr<const CompiledRegex> LiteralPattern(const Value& pattern) const;

  std::string name_;
  std::vector<ExprPtr> args_;
  const std::vector<size_t>* allowed_counts_ = nullptr;  // null for an unknown name
  std::shared_ptr<const CompiledRegex> literal_pattern_;
};

// A stream built-in function: arguments stay expressions run on the input's elements.
class StreamFunctionExpr : public Expr {
 public:
  StreamFunctionExpr(std::string name, std::vector<ExprPtr> args)
      : name_(std::move(name)), args_(std::move(args)) {
    Above(args_);
  }
  bool IsStream() const override { return true; }
  // Each gives one value, or none (to_entries of null).
  bool AtMostOne() const override { return true; }
  Result<Stream> EvalAll(const Value& input, Budget& budget) const override;

 private:
  std::string name_;
  std::vector<ExprPtr> args_;
};

bool IsOverrideFunction(std::string_view name);
bool IsOverrideStreamFunction(std::string_view name);

// One operator on two values ("+", "-", "*", "/", "%", comparisons, "and", "or", "//").
Result<Value> EvaluateBinary(std::string_view op, const Value& left, const Value& right,
                             Budget& budget);

class Statement {
 public:
  virtual ~Statement() = default;
  // Changes `entry` (a mapping) in place; what was written before an error stays.
  virtual Error Apply(Value& entry, Budget& budget) const = 0;
};
using StatementPtr = std::unique_ptr<const Statement>;

class DeleteStatement : public Statement {
 public:
  explicit DeleteStatement(std::vector<Path> paths) : paths_(std::move(paths)) {}
  Error Apply(Value& entry, Budget& budget) const override;

 private:
  std::vector<Path> paths_;
};

struct TargetStage {
  std::optional<Path> path;
  ExprPtr condition;
};

struct AssignmentTarget {
  std::vector<TargetStage> stages;
};

class AssignStatement : public Statement {
 public:
  AssignStatement(Path path, std::optional<AssignmentTarget> target, TokenKind op, ExprPtr value)
      : path_(std::move(path)), target_(std::move(target)), op_(op), value_(std::move(value)) {}
  Error Apply(Value& entry, Budget& budget) const override;

 private:
  Path path_;
  std::optional<AssignmentTarget> target_;
  TokenKind op_;
  ExprPtr value_;
};

class FilterStatement : public Statement {
 public:
  explicit FilterStatement(ExprPtr expression) : expression_(std::move(expression)) {}
  Error Apply(Value& entry, Budget& budget) const override;

 private:
  ExprPtr expression_;
};

}  // namespace tarsel::adapter::provider::override
