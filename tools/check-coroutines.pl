#!/usr/bin/env perl
# Reports the temporaries with destructors that g++ 12 destroys twice when the statement that
# builds them also awaits (see tools/check-coroutines), one line per temporary:
# "<file>:<line>: <what> in an awaiting statement: <the line>". Exits 1 when it reported any.
# It reads the files as text: a statement is the run of tokens between semicolons and the braces
# of blocks, so it needs no build, and it cannot see types: a bare `{...}` argument or a braced
# default argument may be an aggregate too, which only the compiler knows
# (tools/check-coroutines-ast asks it).
# Usage: tools/check-coroutines.pl <file>...
use strict;
use warnings;

# Blanks comments, string and character literals and preprocessor lines, keeping every offset
# and line break, so that brackets and words inside them are not read as code.
sub code_only {
  my ($s) = @_;
  my $out = '';
  my $n = length $s;
  my $i = 0;
  my $line_start = 1;
  while ($i < $n) {
    my $c = substr($s, $i, 1);
    if ($line_start && $c =~ /[ \t]/) { $out .= $c; $i++; next; }
    if ($line_start && $c eq '#') {
      while ($i < $n) {
        my $d = substr($s, $i, 1);
        last if $d eq "\n" && substr($s, $i - 1, 1) ne '\\';
        $out .= $d eq "\n" ? "\n" : ' ';
        $i++;
      }
      next;
    }
    $line_start = 0;
    if ($c eq "\n") { $out .= $c; $i++; $line_start = 1; next; }
    my $two = substr($s, $i, 2);
    if ($two eq '//') {
      while ($i < $n && substr($s, $i, 1) ne "\n") { $out .= ' '; $i++; }
      next;
    }
    if ($two eq '/*') {
      my $end = index($s, '*/', $i + 2);
      $end = $n - 2 if $end < 0;
      (my $blank = substr($s, $i, $end + 2 - $i)) =~ s/[^\n]/ /g;
      $out .= $blank;
      $i = $end + 2;
      next;
    }
    if (substr($s, $i) =~ /^(?:u8|u|U|L)?R"([^(\s]*)\(/ && ($i == 0 || substr($s, $i - 1, 1) !~ /\w/)) {
      my $close = ')' . $1 . '"';
      my $end = index($s, $close, $i);
      $end = $n - length($close) if $end < 0;
      (my $blank = substr($s, $i, $end + length($close) - $i)) =~ s/[^\n]/ /g;
      $out .= '""' . substr($blank, 2);
      $i = $end + length($close);
      next;
    }
    # A quote after a digit is a digit separator (1'000), not a character literal.
    if ($c eq '"' || ($c eq "'" && !($i > 0 && substr($s, $i - 1, 1) =~ /[0-9a-fA-F]/))) {
      my $j = $i + 1;
      while ($j < $n) {
        my $d = substr($s, $j, 1);
        if ($d eq '\\') { $j += 2; next; }
        last if $d eq $c || $d eq "\n";
        $j++;
      }
      $out .= $c . (' ' x ($j - $i - 1)) . $c;
      $i = $j + 1;
      next;
    }
    $out .= $c;
    $i++;
  }
  return $out;
}

my %block_word = map { $_ => 1 } qw(else do try const constexpr mutable noexcept override final
  struct class union enum namespace extern);
my %expr_word = map { $_ => 1 } qw(return co_return co_yield co_await throw case);

# The tokens of `code`: [text, offset].
sub tokens {
  my ($code) = @_;
  my @t;
  while ($code =~ /([A-Za-z_]\w*|\d[\w.']*|->|::|&&|\|\||<<=|>>=|[-+*\/%&|^!=<>]=|\S)/g) {
    push @t, [$1, $-[1]];
  }
  return \@t;
}

# Whether the `{` at token `k` opens a block (a function or lambda body, a compound statement)
# rather than a braced initialiser.
sub opens_block {
  my ($t, $k) = @_;
  return 1 if $k == 0;
  my $p = $t->[$k - 1][0];
  return 1 if $p =~ /^[;{}):\]]$/ || $block_word{$p};
  return 0 if $expr_word{$p};
  # A trailing return type (`-> Task<void> {`) ends a lambda's or function's head.
  if ($p eq '>' || $p =~ /^[A-Za-z_]\w*$/) {
    my $j = $k - 1;
    my $angle = 0;
    while ($j >= 0) {
      my $x = $t->[$j][0];
      if ($x eq '>') { $angle++; }
      elsif ($x eq '<') { $angle--; }
      elsif ($angle == 0 && $x !~ /^(?:[A-Za-z_]\w*|::|\*|&|&&)$/) { last; }
      $j--;
    }
    return 1 if $j >= 0 && $t->[$j][0] eq '->';
    return 1 if $j >= 0 && $t->[$j][0] =~ /^(?:struct|class|union|enum|namespace)$/;
  }
  return 0;
}

# Splits the tokens into statements (runs of tokens between `;` and the braces of blocks, in the
# same block). A block inside a statement (a lambda body) holds statements of its own; the
# enclosing statement goes on after it, with one `{}` token standing for the body.
sub statements {
  my ($t) = @_;
  my @done;
  my @stack = ([]);    # statements being collected, innermost last
  my @kinds;           # open brackets: '(' '[' 'init' or 'block'
  for my $k (0 .. $#$t) {
    my $x = $t->[$k][0];
    my $cur = $stack[-1];
    if ($x eq '{') {
      if (opens_block($t, $k)) {
        push @kinds, 'block';
        push @$cur, ['{}', $t->[$k][1]] if @$cur;
        push @stack, [];
        next;
      }
      push @kinds, 'init';
    } elsif ($x eq '(' || $x eq '[') {
      # The condition of an if, while, for or switch is a statement of its own: the statement
      # it controls may follow without braces.
      my $p = $k > 0 ? $t->[$k - 1][0] : '';
      my $q = $k > 1 ? $t->[$k - 2][0] : '';
      push @kinds, ($x eq '(' && ($p =~ /^(?:if|while|for|switch)$/ || $p eq 'constexpr' && $q eq 'if')) ? 'cond' : $x;
    } elsif ($x eq '}' || $x eq ')' || $x eq ']') {
      my $kind = pop(@kinds) // '';
      if ($kind eq 'cond') {
        push @{$stack[-1]}, $t->[$k];
        push @done, $stack[-1];
        $stack[-1] = [];
        next;
      }
      if ($kind eq 'block') {
        push @done, pop @stack if @stack > 1;
        push @done, $stack[-1] if @stack == 1 && @{$stack[-1]};
        $stack[-1] = [] if @stack == 1;
        next;
      }
    } elsif (($x eq ';' || $x eq 'else' || $x eq 'do') && (!@kinds || $kinds[-1] eq 'block')) {
      push @done, $cur if @$cur;
      $stack[-1] = [];
      next;
    }
    push @{$stack[-1]}, $t->[$k];
  }
  push @done, grep { @$_ } @stack;
  return \@done;
}

# The temporaries g++ 12 destroys twice when their statement also awaits: an object built from a
# braced list (`Type{...}`; an aggregate with a member that has a destructor is what breaks) and
# a lambda that captures by copy. Returns [offset, what] for each.
sub double_destroyed {
  my ($s) = @_;
  my @found;
  for my $k (0 .. $#$s) {
    my $x = $s->[$k][0];
    my $p = $k > 0 ? $s->[$k - 1][0] : '';
    if ($x eq '[' && $p !~ /^(?:[A-Za-z_]\w*|\)|\]|>|\[)$/ || $x eq '[' && $expr_word{$p}) {
      next if ($k + 1 <= $#$s && $s->[$k + 1][0] eq '[');
      my $j = $k + 1;
      my $depth = 0;
      my @captures = ('');
      while ($j <= $#$s) {
        my $y = $s->[$j][0];
        last if $depth == 0 && $y eq ']';
        $depth++ if $y =~ /^[(\[{]$/;
        $depth-- if $y =~ /^[)\]}]$/;
        if ($depth == 0 && $y eq ',') { push @captures, ''; }
        else { $captures[-1] .= $y; }
        $j++;
      }
      my $next = $j + 1 <= $#$s ? $s->[$j + 1][0] : '';
      next unless $next =~ /^(?:\(|\{\}|mutable|->|<)$/;
      my @copied = grep { $_ ne '' && $_ ne 'this' && !/^&/ } @captures;
      push @found, [$s->[$k][1], 'a lambda capturing by copy'] if @copied;
    } elsif ($x eq '{' && $k > 0) {
      if ($p eq '>' || ($p =~ /^[A-Za-z_]\w*$/ && !$expr_word{$p})) {
        push @found, [$s->[$k][1], "a braced temporary"];
      }
    }
  }
  return @found;
}

my $status = 0;
for my $path (@ARGV) {
  open(my $fh, '<', $path) or die "$path: $!";
  my $src = do { local $/; <$fh> };
  close $fh;
  next unless $src =~ /co_await/;
  my $code = code_only($src);
  my @lines = split /\n/, $src, -1;
  my %seen;
  for my $s (@{statements(tokens($code))}) {
    next unless grep { $_->[0] eq 'co_await' } @$s;
    for my $f (double_destroyed($s)) {
      my ($offset, $what) = @$f;
      my $line = () = substr($code, 0, $offset) =~ /\n/g;
      next if $seen{"$line $what"}++;
      printf "%s:%d: %s in an awaiting statement: %s\n", $path, $line + 1, $what, $lines[$line] =~ s/^\s+//r;
      $status = 1;
    }
  }
}
exit $status;
