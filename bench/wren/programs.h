/*
 * A constant table of benchmark programs, each a name plus the same program as Wren source and as
 * Lua source. The Wren side must define a class `Bench` with a static `run()`, since the runner
 * calls `Bench.run()`. The Lua side must make `run` a global, since the runner fetches it with
 * `lua_getglobal`; helpers can stay `local`. Both sides must return the same number, because the
 * runner compares the two printed results and aborts on any difference.
 */
#pragma once
// The benchmark programs, once in Wren and once in Lua 5.4, written the same
// way in both: the same algorithm, the same sizes, idiomatic calls of each
// language (static methods and instances in Wren, local functions and
// tables with methods in Lua). Each defines `run`, which returns a number
// on which both languages must agree.

struct BenchProgram {
  // Used in messages and as the suffix of the registered benchmark names, e.g. "wren/fib28".
  const char* name;
  // Wren source, interpreted in module "bench".
  const char* wren;
  // Lua 5.4 chunk, run once to define the global `run`.
  const char* lua;
};

// Expected results follow from the code. fib28 gives 317811. method_calls flips the toggle before
// each read, starting from true, so only even `i` count, giving 500000. binary_trees runs `1 <<
// (16 - depth)` pairs per depth, 4096 at depth 4 down to 16 at depth 12. string_building makes
// 6893 digit bytes plus 2000 commas per round, so 8893 × 20 = 177860. map_operations gives
// 4999950000 + 50000 = 5000000000. Lua keeps `count` by hand because `#` does not count string
// keys.
inline const BenchProgram kBenchPrograms[] = {
    {"fib28",
     R"wren(
class Bench {
  static fib(n) {
    if (n < 2) return n
    return fib(n - 1) + fib(n - 2)
  }
  static run() { fib(28) }
}
)wren",
     R"lua(
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
function run() return fib(28) end
)lua"},

    {"method_calls",
     R"wren(
class Toggle {
  construct new(state) { _state = state }
  value { _state }
  activate() {
    _state = !_state
    return this
  }
}
class Bench {
  static run() {
    var toggle = Toggle.new(true)
    var count = 0
    for (i in 1..1000000) {
      if (toggle.activate().value) count = count + 1
    }
    return count
  }
}
)wren",
     R"lua(
local Toggle = {}
Toggle.__index = Toggle
function Toggle.new(state) return setmetatable({state = state}, Toggle) end
function Toggle:value() return self.state end
function Toggle:activate()
  self.state = not self.state
  return self
end
function run()
  local toggle = Toggle.new(true)
  local count = 0
  for i = 1, 1000000 do
    if toggle:activate():value() then count = count + 1 end
  end
  return count
end
)lua"},

    {"binary_trees",
     R"wren(
class Tree {
  construct new(item, depth) {
    _item = item
    if (depth > 0) {
      var item2 = item + item
      depth = depth - 1
      _left = Tree.new(item2 - 1, depth)
      _right = Tree.new(item2, depth)
    }
  }
  check {
    if (_left == null) return _item
    return _item + _left.check - _right.check
  }
}
class Bench {
  static run() {
    var total = 0
    for (depth in 4..12) {
      var iterations = 1 << (12 - depth + 4)
      for (i in 1..iterations) {
        total = total + Tree.new(i, depth).check + Tree.new(-i, depth).check
      }
    }
    return total + Tree.new(0, 14).check
  }
}
)wren",
     R"lua(
local function Tree(item, depth)
  if depth > 0 then
    local item2 = item + item
    depth = depth - 1
    return {item = item, left = Tree(item2 - 1, depth), right = Tree(item2, depth)}
  end
  return {item = item}
end
local function check(tree)
  if tree.left == nil then return tree.item end
  return tree.item + check(tree.left) - check(tree.right)
end
function run()
  local total = 0
  for depth = 4, 12 do
    local iterations = 1 << (12 - depth + 4)
    for i = 1, iterations do
      total = total + check(Tree(i, depth)) + check(Tree(-i, depth))
    end
  end
  return total + check(Tree(0, 14))
end
)lua"},

    {"string_building",
     R"wren(
class Bench {
  static run() {
    var total = 0
    for (round in 1..20) {
      var text = ""
      for (i in 1..2000) text = text + i.toString + ","
      total = total + text.byteCount_
    }
    return total
  }
}
)wren",
     R"lua(
function run()
  local total = 0
  for round = 1, 20 do
    local text = ""
    for i = 1, 2000 do text = text .. tostring(i) .. "," end
    total = total + #text
  end
  return total
end
)lua"},

    {"map_operations",
     R"wren(
class Bench {
  static run() {
    var map = {}
    for (i in 0...100000) map["k" + i.toString] = i
    var sum = 0
    for (i in 0...100000) sum = sum + map["k" + i.toString]
    for (i in 0...100000) {
      if (i % 2 == 0) map.remove("k" + i.toString)
    }
    return sum + map.count
  }
}
)wren",
     R"lua(
function run()
  local map = {}
  local count = 0
  for i = 0, 99999 do map["k" .. tostring(i)] = i; count = count + 1 end
  local sum = 0
  for i = 0, 99999 do sum = sum + map["k" .. tostring(i)] end
  for i = 0, 99999 do
    if i % 2 == 0 then map["k" .. tostring(i)] = nil; count = count - 1 end
  end
  return sum + count
end
)lua"},
};
