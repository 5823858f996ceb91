/*
 * Builds statement and expression nodes from the tokens of an override expression by recursive
 * descent. ParseOverrideStatements lexes the text and hands the tokens to a Parser, whose ParseAll
 * reads statements separated by pipes. Values descend from the loosest binding to the tightest:
 * comma, pipe, "or", "and", "//", comparisons, sums, products, sign, primary. A text with
 * interpolations comes back in through ParseOverrideValueExpr, which starts a new Parser at a
 * deeper level. Recursion is bounded by depth_ and the height of the tree by Checked.
 */
#include "adapter/provider/override/parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarsel::adapter::provider::override {

namespace {

// ParseIdentifier accepts only these names. How many arguments a function takes is not checked by
// the parser.
constexpr std::string_view kFunctions[] = {
    "map",      "not",      "sub",        "all",        "any",          "has",
    "test",     "trim",     "type",       "join",       "keys",         "sort",
    "all_c",    "any_c",    "split",      "select",     "unique",       "upcase",
    "filter",   "length",   "flatten",    "reverse",    "tonumber",     "tostring",
    "contains", "downcase", "map_values", "to_entries", "from_entries", "with_entries"};
// Every name here must also stand in kFunctions, because ParseIdentifier looks there first and
// would call it unknown otherwise.
constexpr std::string_view kStreamFunctions[] = {
    "map", "all_c", "any_c", "filter", "map_values", "to_entries", "from_entries", "with_entries"};

// Restricted form (the right side of assignments) has no "|" and no top-level "and"/"or".
enum class Form { Full, Restricted };

// Token positions count from zero, columns in messages from one.
Error At(const Token& token, std::string_view message) {
  return Errorf("column %d: %s", token.pos + 1, message);
}

Result<Value> NumberValue(const std::string& text) {
  auto invalid = [&text] { return Errorf("invalid number %q", text); };
  // Hexadecimal goes first, because its digits may include "e": 0x1e is 30 and must not be taken
  // for a float with an exponent.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    const std::string_view digits = std::string_view(text).substr(2);
    int64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    // from_chars stops quietly at the first character it cannot use, so a number is valid only if
    // the end of the text was reached. The same test guards the other two forms.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
      return invalid();
    }
    return Value::Int(v);
  }
  if (text.find_first_of(".eE") != std::string::npos) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ptr != text.data() + text.size()) return invalid();
    // from_chars reports this for both directions and leaves v unset, so strtod has to tell them
    // apart: 1e-400 reads as 0, while 1e400 becomes infinite and is refused.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero or a subnormal; only overflow is out of range.
      v = std::strtod(text.c_str(), nullptr);
      if (std::isinf(v)) return invalid();
    } else if (r.ec != std::errc()) {
      return invalid();
    }
    return Value::Float(v);
  }
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return invalid();
  return Value::Int(v);
}

// The end of an interpolation started at `from` (just past "\("): its closing parenthesis.
Result<size_t> FindInterpolationEnd(std::string_view raw, size_t from) {
  int depth = 0;
  for (size_t i = from; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;
    } else if (raw[i] == '(') {
      ++depth;
    } else if (raw[i] == ')') {
      // In "(1 + 2) * 3)" the first closing parenthesis only takes depth back to 0, and the last
      // one is returned.
      if (depth == 0) return i;
      --depth;
    }
  }
  return Error::New("unterminated interpolation");
}

// A cursor over tokens that must end with an End token. Every parse method starts at pos_ and
// leaves it behind what it has read. After an error the position means nothing, except in the
// lookaheads, which save and restore it.
class Parser {
 public:
  Parser(std::vector<Token> tokens, int depth) : tokens_(std::move(tokens)), depth_(depth) {}

  Result<std::vector<StatementPtr>> ParseAll() {
    // Refuses an empty expression here, so a successful result holds at least one statement.
    if (Peek().kind == TokenKind::End) return Error::New("expression is empty");
    std::vector<StatementPtr> statements;
    while (true) {
      Result<StatementPtr> statement = ParseStatement();
      if (!statement) return statement.error();
      statements.push_back(std::move(*statement));
      // Only assignments and deletions leave a pipe for this loop: ".a = 1 | .b = 2" gives two
      // statements. A filter statement reads the pipes after it as its own stages, so in ". | .b =
      // 2" the update belongs to the filter.
      if (!Match(TokenKind::Pipe)) break;
      if (Peek().kind == TokenKind::End) return At(Peek(), "expected expression after pipe");
    }
    if (Peek().kind != TokenKind::End) return At(Peek(), Sprintf("unexpected %q", Peek().text));
    return statements;
  }

  // Reads the inside of an interpolation, which has to be one value with nothing left over.
  // Statements are not known here, so "del" would be an unknown function.
  Result<ExprPtr> ParseWholeValue() {
    Result<ExprPtr> expr = ParseUnion(Form::Full);
    if (!expr) return expr;
    if (Peek().kind != TokenKind::End) return At(Peek(), Sprintf("unexpected %q", Peek().text));
    return expr;
  }

 private:
  const Token& Peek() const { return tokens_[pos_]; }
  const Token& PeekAt(size_t offset) const {
    // Clamped to the last token, so looking ahead near the end yields End.
    return tokens_[std::min(pos_ + offset, tokens_.size() - 1)];
  }
  const Token& Next() {
    const Token& t = tokens_[pos_];
    // The cursor never moves past End, so Peek stays in range and an error at the end still has a
    // token to point at.
    if (t.kind != TokenKind::End) ++pos_;
    return t;
  }
  bool Match(TokenKind kind) {
    if (Peek().kind != kind) return false;
    Next();
    return true;
  }
  bool PeekIdentifier(std::string_view name) const {
    return Peek().kind == TokenKind::Identifier && Peek().text == name;
  }
  Error Expect(TokenKind kind, std::string_view message) {
    // The token is consumed even when it does not fit, so callers have to return the error and not
    // try another reading.
    const Token& t = Next();
    if (t.kind != kind) return At(t, message);
    return {};
  }

  // Nodes are built bottom-up; a chain of operators nests as deeply as it is long.
  static Result<ExprPtr> Checked(ExprPtr expr) {
    // Operator chains are joined in a loop, which does not raise depth_. Checking each new node
    // stops the growth one level above the limit, before the recursive destruction of the tree
    // could become too deep.
    if (expr->height() > kMaxNesting) return NestingError();
    return expr;
  }

  Result<StatementPtr> ParseStatement() {
    // Tried before anything else, since "del" is not in the function table.
    if (PeekIdentifier("del")) {
      Next();
      if (Error err = Expect(TokenKind::LeftParen, "expected '(' after del")) return err;
      std::vector<Path> paths;
      do {
        Result<Path> path = ParsePath();
        if (!path) return path.error();
        paths.push_back(std::move(*path));
      } while (Match(TokenKind::Comma));
      if (Error err = Expect(TokenKind::RightParen, "expected ')' after del arguments")) {
        return err;
      }
      // An empty path stands for the entry itself, which cannot be deleted from itself.
      for (const Path& path : paths) {
        if (path.segments.empty()) {
          return At(Peek(), "del(.) cannot be represented by a mapping override");
        }
      }
      return StatementPtr(std::make_unique<DeleteStatement>(std::move(paths)));
    }
    if (StartsAssignmentStatement()) {
      Path path;
      // Set only for a target in parentheses. In that case path stays empty, and otherwise target
      // does.
      std::optional<AssignmentTarget> target;
      if (Peek().kind == TokenKind::LeftParen) {
        Result<AssignmentTarget> t = ParseAssignmentTarget();
        if (!t) return t.error();
        target = std::move(*t);
      } else {
        Result<Path> p = ParsePath();
        if (!p) return p.error();
        path = std::move(*p);
      }
      const Token& op = Next();
      if (!IsAssignmentToken(op.kind)) return At(op, "expected assignment operator after path");
      const TokenKind kind = op.kind;
      // Restricted, so that a following pipe begins the next statement. For the same reason ".a =
      // .b and .c" fails at "and", while ".a = (.b and .c)" works, as parentheses allow the full
      // form again.
      Result<ExprPtr> value = ParseValueExpression(Form::Restricted);
      if (!value) return value.error();
      return StatementPtr(std::make_unique<AssignStatement>(std::move(path), std::move(target),
                                                            kind, std::move(*value)));
    }
    Result<ExprPtr> expr = ParseUnion(Form::Full);
    if (!expr) return expr.error();
    return StatementPtr(std::make_unique<FilterStatement>(std::move(*expr)));
  }

  // Looks ahead and leaves the cursor where it was. A malformed path answers no, and its error is
  // then reported when the text is parsed as a filter.
  bool StartsAssignmentStatement() {
    if (Peek().kind == TokenKind::Dot) {
      const size_t saved = pos_;
      const bool path = ParsePath().ok();
      const bool yes = path && IsAssignmentToken(Peek().kind);
      // Restoring the position is enough, because ParsePath changes no other member.
      pos_ = saved;
      return yes;
    }
    if (Peek().kind == TokenKind::LeftParen) {
      int count = 0;
      // Finds the parenthesis that closes the first one and looks at the token after it. This
      // tells "(.a) = 1" from "(1 + 2) * 3" without parsing the inside.
      for (size_t j = pos_; j < tokens_.size(); ++j) {
        if (tokens_[j].kind == TokenKind::LeftParen) {
          ++count;
        } else if (tokens_[j].kind == TokenKind::RightParen) {
          if (--count == 0) {
            return j + 1 < tokens_.size() && IsAssignmentToken(tokens_[j + 1].kind);
          }
        }
      }
    }
    return false;
  }

  // Reads stages separated by pipes, each either a select condition or a path. "(select(.port ==
  // 443) | .udp)" gives a condition followed by a path.
  Result<AssignmentTarget> ParseAssignmentTarget() {
    if (Error err = Expect(TokenKind::LeftParen, "expected '('")) return err;
    AssignmentTarget target;
    bool has_path = false;
    do {
      TargetStage stage;
      if (PeekIdentifier("select")) {
        Next();
        if (Error err = Expect(TokenKind::LeftParen, "expected '(' after select")) return err;
        // The closing parenthesis ends the condition, so the full form with "and", "or" and pipes
        // is allowed.
        Result<ExprPtr> condition = ParseValueExpression(Form::Full);
        if (!condition) return condition.error();
        if (Error err = Expect(TokenKind::RightParen, "expected ')' after select condition")) {
          return err;
        }
        stage.condition = std::move(*condition);
      } else {
        Result<Path> path = ParsePath();
        if (!path) return path.error();
        stage.path = std::move(*path);
        has_path = true;
      }
      target.stages.push_back(std::move(stage));
    } while (Match(TokenKind::Pipe));
    if (Error err = Expect(TokenKind::RightParen, "expected ')' after assignment path")) {
      return err;
    }
    // Conditions alone choose no place to write to.
    if (!has_path) return At(Peek(), "conditional assignment must select a path");
    return target;
  }

  Result<std::string> PathKey(const Token& t) {
    if (t.kind == TokenKind::Identifier) return t.text;
    // The token starts at its opening quote, so its content begins one position later.
    Result<std::string> key = DecodeOverrideString(t.text, t.pos + 1);
    if (!key) return At(t, key.error().text());
    return key;
  }

  static bool IsKeyToken(const Token& t) {
    return t.kind == TokenKind::Identifier || t.kind == TokenKind::String;
  }

  // A single "." gives a path without segments. For .a["b"][-1][] the segments are two keys, the
  // index -1 and an iteration. Keys in brackets and keys after a dot give the same kind of
  // segment.
  Result<Path> ParsePath() {
    if (Error err = Expect(TokenKind::Dot, "expected path starting with '.'")) return err;
    Path path;
    auto add_key = [&path](std::string key) {
      PathSegment s;
      s.kind = PathSegment::Kind::Key;
      s.key = std::move(key);
      path.segments.push_back(std::move(s));
    };
    if (IsKeyToken(Peek())) {
      Result<std::string> key = PathKey(Next());
      if (!key) return key.error();
      add_key(std::move(*key));
    }
    while (true) {
      if (Peek().kind == TokenKind::Dot) {
        const Token& after = PeekAt(1);
        if (!IsKeyToken(after)) return At(after, "expected field name after '.'");
        Next();
        Result<std::string> key = PathKey(Next());
        if (!key) return key.error();
        add_key(std::move(*key));
        continue;
      }
      if (Peek().kind != TokenKind::LeftBracket) break;
      Next();
      if (Match(TokenKind::RightBracket)) {
        PathSegment s;
        s.kind = PathSegment::Kind::Iterate;
        path.segments.push_back(std::move(s));
        continue;
      }
      if (IsKeyToken(Peek())) {
        Result<std::string> key = PathKey(Next());
        if (!key) return key.error();
        add_key(std::move(*key));
      } else if (Peek().kind == TokenKind::Number || Peek().kind == TokenKind::Minus) {
        // Kept so that an error about a negative index points at its minus sign.
        const Token& first = Peek();
        std::string text;
        if (Match(TokenKind::Minus)) {
          if (Peek().kind != TokenKind::Number) return At(Peek(), "expected array index after '-'");
          text = "-";
        }
        text += Next().text;
        int64_t index = 0;
        // Indexes are plain decimal integers: "1.5" stops at the dot and is refused, and so is a
        // number beyond 64 bits.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), index, 10);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
          return At(first, Sprintf("invalid array index %q", text));
        }
        PathSegment s;
        s.kind = PathSegment::Kind::Index;
        s.index = index;
        path.segments.push_back(std::move(s));
      } else {
        return At(Peek(), "expected field name or array index");
      }
      if (Error err = Expect(TokenKind::RightBracket, "expected ']' after path index")) return err;
    }
    // The path machinery recurses once per segment.
    if (path.segments.size() > static_cast<size_t>(kMaxNesting)) return NestingError();
    return path;
  }

  // The comma binds more loosely than the pipe, so "1, 2 | length" applies length to the 2 only. A
  // single value is returned without a union around it.
  Result<ExprPtr> ParseUnion(Form form) {
    std::vector<ExprPtr> values;
    do {
      Result<ExprPtr> value = ParseValueExpression(form);
      if (!value) return value;
      values.push_back(std::move(*value));
    } while (Match(TokenKind::Comma));
    if (values.size() == 1) return std::move(values.front());
    return Checked(std::make_unique<UnionExpr>(std::move(values)));
  }

  Result<ExprPtr> ParseValueExpression(Form form) {
    // Every nesting level of the grammar passes here.
    if (++depth_ > kMaxNesting) return NestingError();
    Result<ExprPtr> expr = ParseValueStages(form);
    // Gives the level back, so depth_ counts open levels and not values: the elements of a long
    // list all start from the same depth.
    --depth_;
    return expr;
  }

  Result<ExprPtr> ParseValueStages(Form form) {
    std::vector<ExprPtr> stages;
    do {
      Result<ExprPtr> stage = ParseValueStage(form);
      if (!stage) return stage;
      // In the restricted form the loop ends after one stage and leaves the pipe to the caller.
      stages.push_back(std::move(*stage));
    } while (form == Form::Full && Match(TokenKind::Pipe));
    if (stages.size() == 1) return std::move(stages.front());
    return Checked(std::make_unique<PipelineExpr>(std::move(stages)));
  }

  Result<ExprPtr> ParseValueStage(Form form) {
    if (Peek().kind == TokenKind::Dot) {
      // An update can only be told from a plain path by the token after it. For ".a + 1" the
      // cursor goes back and ParsePrimary reads the path again, which also reports any path error.
      // A path holds no nested expressions, so this rereading costs no more than its own length.
      const size_t saved = pos_;
      Result<Path> path = ParsePath();
      if (path && IsAssignmentToken(Peek().kind)) {
        const TokenKind op = Next().kind;
        // The right side may itself be an update, so ".a = .b = 1" is read as ".a = (.b = 1)".
        Result<ExprPtr> value = ParseValueExpression(Form::Restricted);
        if (!value) return value;
        return Checked(std::make_unique<ValueUpdateExpr>(std::move(*path), op, std::move(*value)));
      }
      pos_ = saved;
    }
    return form == Form::Full ? ParseOr() : ParseAlternative();
  }

  using Level = Result<ExprPtr> (Parser::*)();

  // One left-associative level: operands from `next`, joined while `is_op` fits.
  template <class IsOp>
  Result<ExprPtr> ParseLevel(Level next, IsOp is_op) {
    // Joins from the left: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3. Each round wraps the tree
    // built so far as the left operand of a new node.
    Result<ExprPtr> left = (this->*next)();
    if (!left) return left;
    while (is_op(Peek())) {
      std::string op = Next().text;
      Result<ExprPtr> right = (this->*next)();
      if (!right) return right;
      Result<ExprPtr> node =
          Checked(std::make_unique<BinaryExpr>(std::move(op), std::move(*left), std::move(*right)));
      if (!node) return node;
      left = std::move(node);
    }
    return left;
  }

  // "or" and "and" arrive as identifiers, so they are recognised by their text and not by a token
  // kind of their own.
  Result<ExprPtr> ParseOr() {
    return ParseLevel(&Parser::ParseAnd, [](const Token& t) {
      return t.kind == TokenKind::Identifier && t.text == "or";
    });
  }
  Result<ExprPtr> ParseAnd() {
    return ParseLevel(&Parser::ParseAlternative, [](const Token& t) {
      return t.kind == TokenKind::Identifier && t.text == "and";
    });
  }
  // The restricted form enters here, below "or" and "and", which is what keeps both out of it.
  Result<ExprPtr> ParseAlternative() {
    return ParseLevel(&Parser::ParseComparison,
                      [](const Token& t) { return t.kind == TokenKind::Alternative; });
  }
  // All comparisons share one level, so "1 < 2 == true" is read as "(1 < 2) == true".
  Result<ExprPtr> ParseComparison() {
    return ParseLevel(&Parser::ParseAdditive, [](const Token& t) {
      switch (t.kind) {
        case TokenKind::Equal:
        case TokenKind::NotEqual:
        case TokenKind::Less:
        case TokenKind::LessEqual:
        case TokenKind::Greater:
        case TokenKind::GreaterEqual:
          return true;
        default:
          return false;
      }
    });
  }
  Result<ExprPtr> ParseAdditive() {
    return ParseLevel(&Parser::ParseMultiplicative, [](const Token& t) {
      return t.kind == TokenKind::Plus || t.kind == TokenKind::Minus;
    });
  }
  Result<ExprPtr> ParseMultiplicative() {
    return ParseLevel(&Parser::ParseUnary, [](const Token& t) {
      return t.kind == TokenKind::Star || t.kind == TokenKind::Slash ||
             t.kind == TokenKind::Percent;
    });
  }

  // A minus between operands is taken by ParseAdditive, so only a leading one arrives here: in "3
  // - -1" the second.
  Result<ExprPtr> ParseUnary() {
    if (Peek().kind != TokenKind::Minus) return ParsePrimary();
    const Token& minus = Next();
    if (Peek().kind != TokenKind::Number) {
      return At(minus, "unary '-' is only supported for number literals");
    }
    const Token& number = Next();
    // The sign is joined before conversion, so the smallest 64-bit integer can be written although
    // its digits alone would be out of range.
    return ParseNumber("-" + number.text, number);
  }

  Result<ExprPtr> ParseNumber(const std::string& text, const Token& at) {
    Result<Value> v = NumberValue(text);
    if (!v) return At(at, v.error().text());
    return ExprPtr(std::make_unique<LiteralExpr>(std::move(*v)));
  }

  Result<ExprPtr> ParsePrimary() {
    const Token& t = Next();
    switch (t.kind) {
      case TokenKind::Dot: {
        // ParsePath expects the dot itself, so the cursor steps back onto it. This works because
        // Next always advances over a token other than End.
        --pos_;
        Result<Path> path = ParsePath();
        if (!path) return path.error();
        return ExprPtr(std::make_unique<PathExpr>(std::move(*path)));
      }
      case TokenKind::Identifier:
        return ParseIdentifier(t);
      case TokenKind::String:
        return ParseString(t);
      case TokenKind::Number:
        return ParseNumber(t.text, t);
      case TokenKind::LeftParen: {
        // Returns to the full form and lets commas build a union, even on the right side of an
        // assignment. The parentheses add no node, so only depth_ limits how deep they nest.
        Result<ExprPtr> inner = ParseUnion(Form::Full);
        if (!inner) return inner;
        if (Error err = Expect(TokenKind::RightParen, "expected ')'")) return err;
        return inner;
      }
      case TokenKind::LeftBracket: {
        std::vector<ExprPtr> values;
        if (!Match(TokenKind::RightBracket)) {
          do {
            // Elements are read without ParseUnion, since the comma separates them here. A union
            // as one element needs its own parentheses.
            Result<ExprPtr> value = ParseValueExpression(Form::Full);
            if (!value) return value;
            values.push_back(std::move(*value));
          } while (Match(TokenKind::Comma));
          if (Error err = Expect(TokenKind::RightBracket, "expected ']' after array")) return err;
        }
        return Checked(std::make_unique<ArrayExpr>(std::move(values)));
      }
      case TokenKind::LeftBrace:
        return ParseMap();
      default:
        return At(t, "expected value");
    }
  }

  Result<ExprPtr> ParseIdentifier(const Token& t) {
    // Literals are settled before the function table, so they take no argument list.
    if (t.text == "null" || t.text == "~") return ExprPtr(std::make_unique<LiteralExpr>(Value()));
    if (t.text == "true" || t.text == "false") {
      return ExprPtr(std::make_unique<LiteralExpr>(Value::Bool(t.text == "true")));
    }
    std::vector<ExprPtr> args;
    // The parentheses are optional: "length" and "length()" both give no arguments.
    if (Match(TokenKind::LeftParen) && !Match(TokenKind::RightParen)) {
      while (true) {
        Result<ExprPtr> arg = ParseValueExpression(Form::Full);
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        // A comma and a semicolon separate arguments alike. A union as one argument needs its own
        // parentheses.
        if (!Match(TokenKind::Comma) && !Match(TokenKind::Semicolon)) break;
      }
      if (Error err = Expect(TokenKind::RightParen, "expected ')' after function arguments")) {
        return err;
      }
    }
    // Checked after the arguments, so an error inside them is reported before an unknown name.
    if (!IsOverrideFunction(t.text)) return At(t, Sprintf("unknown function %q", t.text));
    if (IsOverrideStreamFunction(t.text)) {
      return Checked(std::make_unique<StreamFunctionExpr>(t.text, std::move(args)));
    }
    return Checked(std::make_unique<FunctionExpr>(t.text, std::move(args)));
  }

  Result<ExprPtr> ParseMap() {
    std::vector<MapExprEntry> entries;
    if (!Match(TokenKind::RightBrace)) {
      do {
        const Token& key = Next();
        if (key.kind != TokenKind::String) return At(key, "expected quoted map key");
        // Keys are decoded directly and not through ParseString, so they are fixed texts that
        // never become a StringExpr.
        Result<std::string> decoded = DecodeOverrideString(key.text, key.pos + 1);
        if (!decoded) return At(key, decoded.error().text());
        if (Error err = Expect(TokenKind::Colon, "expected ':' after map key")) return err;
        Result<ExprPtr> value = ParseValueExpression(Form::Full);
        if (!value) return value;
        // Repeated keys are all kept here, in written order.
        entries.push_back(MapExprEntry{std::move(*decoded), std::move(*value)});
      } while (Match(TokenKind::Comma));
      if (Error err = Expect(TokenKind::RightBrace, "expected '}' after map")) return err;
    }
    return Checked(std::make_unique<MapExpr>(std::move(entries)));
  }

  // Splits the text into literal pieces and interpolated expressions. For a\(.b)c the parts are
  // the literal "a", the path .b and the literal "c".
  Result<ExprPtr> ParseString(const Token& t) {
    const std::string& raw = t.text;
    std::vector<StringPart> parts;
    bool interpolated = false;
    // Start of the literal piece not yet stored. It moves behind each interpolation.
    size_t c = 0;
    auto add_literal = [&](size_t end) -> Error {
      Result<std::string> piece =
          DecodeOverrideString(std::string_view(raw).substr(c, end - c), t.pos + 1 + c);
      if (!piece) return At(t, piece.error().text());
      if (!piece->empty()) parts.push_back(StringPart{std::move(*piece), nullptr});
      return {};
    };
    size_t i = 0;
    while (i < raw.size()) {
      if (raw[i] != '\\') {
        ++i;
        continue;
      }
      if (i + 1 < raw.size() && raw[i + 1] == '(') {
        interpolated = true;
        if (Error err = add_literal(i)) return err;
        Result<size_t> end = FindInterpolationEnd(raw, i + 2);
        if (!end) return At(t, end.error().text());
        std::string inner;
        for (size_t k = i + 2; k < *end; ++k) {
          // Quotes inside an interpolation are written with a backslash, which is dropped so that
          // the inner lexer sees plain quotes: .a + \"x\" becomes .a + "x". Other escapes stay for
          // the inner text to decode.
          if (raw[k] == '\\' && k + 1 < *end && raw[k + 1] == '"') continue;
          inner.push_back(raw[k]);
        }
        // The new parser continues from the current depth. Starting at zero would let each
        // interpolation begin a fresh count.
        Result<ExprPtr> expr = ParseOverrideValueExpr(inner, depth_ + 1);
        if (!expr) {
          // Passed on unchanged, so the nesting error reads the same however deep it arose. Other
          // errors get a prefix and the position of the outer string.
          if (expr.error() == NestingError()) return expr;
          return At(t, "invalid interpolation: " + expr.error().text());
        }
        parts.push_back(StringPart{"", std::move(*expr)});
        i = *end + 1;
        c = i;
        continue;
      }
      // Skips the escaped character too, so in \\( the second backslash does not start an
      // interpolation.
      i += 2;
    }
    if (Error err = add_literal(raw.size())) return err;
    // Without interpolation there is at most one piece, and the text becomes a plain constant.
    if (!interpolated) {
      std::string text = parts.empty() ? std::string() : std::move(parts.front().literal);
      return ExprPtr(std::make_unique<LiteralExpr>(Value::String(std::move(text))));
    }
    return Checked(std::make_unique<StringExpr>(std::move(parts)));
  }

  // Not changed after construction, so token references from Peek and Next stay valid while the
  // parser moves on.
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

bool IsOverrideFunction(std::string_view name) {
  return std::find(std::begin(kFunctions), std::end(kFunctions), name) != std::end(kFunctions);
}

bool IsOverrideStreamFunction(std::string_view name) {
  return std::find(std::begin(kStreamFunctions), std::end(kStreamFunctions), name) !=
         std::end(kStreamFunctions);
}

// The tokens must end with an End token, as the parser relies on it to stop.
Result<std::vector<StatementPtr>> ParseOverrideTokens(std::vector<Token> tokens) {
  return Parser(std::move(tokens), 0).ParseAll();
}

Result<std::vector<StatementPtr>> ParseOverrideStatements(std::string_view text) {
  Result<std::vector<Token>> tokens = LexOverrideExpr(text);
  if (!tokens) return tokens.error();
  return ParseOverrideTokens(std::move(*tokens));
}

Result<ExprPtr> ParseOverrideValueExpr(std::string_view text, int depth) {
  // Refused before lexing, so no more work goes into a text that is already too deep.
  if (depth > kMaxNesting) return NestingError();
  Result<std::vector<Token>> tokens = LexOverrideExpr(text);
  if (!tokens) return tokens.error();
  return Parser(std::move(*tokens), depth).ParseWholeValue();
}

}  // namespace tarsel::adapter::provider::override
