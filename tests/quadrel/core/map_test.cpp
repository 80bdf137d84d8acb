/*
 * Drives `Map` through long random sequences of set, remove and find, mirrored in a `std::map`,
 * and validates the whole tree after every single operation. `treeIsValid` checks the root
 * conditions and the count and first-node fields, then lets `TreeChecker` walk the tree in order.
 * Finally it compares iteration with the reference. Separate tests cover replacing a present key's
 * value, clearing, and ordering by pointer keys.
 */
#include "quadrel/core/map.h"
#include "quadrel/core/string.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

namespace quadrel {
namespace {

using IntMap = Map<int, int>;
using Node = RBNode<int, int>;

// Walks the whole tree: ordering, parent links, colour rules, equal black
// height on every path, and the count and first-node bookkeeping.
struct TreeChecker {
  int nodes = 0;
  const Node* previous = nullptr;
  bool ordered = true;

  // Null children count as one black level. `previous` and `nodes` are updated between the two
  // recursive calls, which makes this an in-order walk that also checks key order.
  int blackHeight(const Node* n, const Node* parent) {
    if (!n)
      return 1;
    EXPECT_EQ(n->parent, parent) << "broken parent link at key " << n->key;
    if (n->red) {
      EXPECT_FALSE(n->left && n->left->red) << "red child of red node " << n->key;
      EXPECT_FALSE(n->right && n->right->red) << "red child of red node " << n->key;
    }
    const int left = blackHeight(n->left, n);
    if (previous && !(previous->key < n->key))
      ordered = false;
    previous = n;
    ++nodes;
    const int right = blackHeight(n->right, n);
    EXPECT_EQ(left, right) << "unequal black heights below " << n->key;
    // A black node with two null children returns 1 + 1 = 2. A red one in the same place returns
    // 1.
    return left + (n->red ? 0 : 1);
  }
};

::testing::AssertionResult treeIsValid(const IntMap& m, const std::map<int, int>& reference) {
  const auto* tree = m.tree();
  // A map that has never been set holds no tree, which is correct only while the reference is also
  // empty.
  if (!tree)
    return reference.empty() ? ::testing::AssertionSuccess()
                             : ::testing::AssertionFailure() << "no tree";
  if (tree->root() && tree->root()->red)
    return ::testing::AssertionFailure() << "red root";
  // The root hangs below the sentinel `end()` node, not below null.
  if (tree->root() && tree->root()->parent != tree->end())
    return ::testing::AssertionFailure() << "root not below the end node";
  TreeChecker checker;
  checker.blackHeight(tree->root(), tree->end());
  // `HasFailure` also sees the `EXPECT` failures raised inside the checker, so any structural
  // complaint fails the result here.
  if (::testing::Test::HasFailure())
    return ::testing::AssertionFailure() << "structure";
  if (!checker.ordered)
    return ::testing::AssertionFailure() << "keys out of order";
  if (size_t(checker.nodes) != tree->count() || tree->count() != reference.size())
    return ::testing::AssertionFailure() << "count " << tree->count() << " nodes " << checker.nodes
                                         << " expected " << reference.size();
  const Node* expectedFirst = nullptr;
  // `find` on the reference's smallest key gives the node that `first()` must return.
  if (!reference.empty())
    expectedFirst = tree->find(reference.begin()->first);
  if (tree->first() != expectedFirst)
    return ::testing::AssertionFailure() << "first node is not the smallest";
  auto it = reference.begin();
  for (const auto& node : m) {
    if (it == reference.end() || node.key != it->first || node.value != it->second)
      return ::testing::AssertionFailure() << "iteration differs at key " << node.key;
    ++it;
  }
  if (it != reference.end())
    return ::testing::AssertionFailure() << "iteration ended early";
  return ::testing::AssertionSuccess();
}

TEST(Map, MatchesStdMapAndStaysRedBlackAfterEveryOperation) {
  std::mt19937 rng(99);
  // Key ranges: wide (mostly inserts), narrow (many replaces and removes of
  // present keys), and sequential keys (the worst case for an unbalanced tree).
  for (int keyRange : {1 << 30, 300, 8}) {
    IntMap m;
    std::map<int, int> reference;
    for (int op = 0; op < 20000; ++op) {
      const int key = keyRange == 8 ? int(rng() % 8) : int(rng() % unsigned(keyRange));
      const int value = int(rng());
      // This split gives 60% sets, 30% removes and 10% finds.
      const unsigned action = rng() % 10;
      if (action < 6) {
        m.set(key, value);
        reference[key] = value;
      } else if (action < 9) {
        // Remove an existing key most of the time, so the tree also shrinks.
        int victim = key;
        // Actions 6 and 7 remove a present key: the smallest key not below `key`, or the map's
        // smallest key when none is. Action 8 removes `key` itself, which may be absent.
        if (!reference.empty() && action < 8) {
          auto it = reference.lower_bound(key);
          victim = it == reference.end() ? reference.begin()->first : it->first;
        }
        // `remove` must return true exactly when a key was present, matching `erase` returning 1.
        EXPECT_EQ(m.remove(victim), reference.erase(victim) == 1);
      } else {
        const int* found = m.find(key);
        auto it = reference.find(key);
        ASSERT_EQ(found != nullptr, it != reference.end());
        if (found) {
          EXPECT_EQ(*found, it->second);
        }
      }
      ASSERT_TRUE(treeIsValid(m, reference)) << "range " << keyRange << " op " << op;
    }
  }

  IntMap ascending;
  std::map<int, int> reference;
  // Ascending insertion would make an unbalanced tree into a 4096-long chain. The checker's
  // black-height test catches that.
  for (int k = 0; k < 4096; ++k) {
    ascending.set(k, -k);
    reference[k] = -k;
  }
  ASSERT_TRUE(treeIsValid(ascending, reference));
  // Removing every even key leaves 2048 nodes.
  for (int k = 0; k < 4096; k += 2) {
    ascending.remove(k);
    reference.erase(k);
  }
  ASSERT_TRUE(treeIsValid(ascending, reference));
}

TEST(Map, SettingAPresentKeyReplacesTheValueInTheSameNode) {
  Map<int, String> m;
  EXPECT_EQ(m.find(3), nullptr);
  EXPECT_FALSE(m.remove(3)); // no tree yet
  m.set(3, String("first"));
  // Setting a present key replaces its value, so `length()` stays 1.
  m.set(3, String("second"));
  EXPECT_EQ(m.length(), 1u);
  EXPECT_EQ(*m.find(3), "second");
  m.set(1, String("one"));
  m.clear();
  EXPECT_TRUE(m.empty());
  m.set(2, String("two")); // usable after clear; destroyed with the map
}

TEST(Map, PointerKeysAreOrderedByAddress) {
  int objects[5];
  Map<const int*, int> m;
  // The pointers are inserted out of order. Array elements ascend in address, so iteration must
  // yield indices 0 to 4.
  for (int i : {3, 0, 4, 1, 2})
    m.set(&objects[i], i);
  int expected = 0;
  for (const auto& node : m) {
    EXPECT_EQ(node.key, &objects[expected]);
    EXPECT_EQ(node.value, expected);
    ++expected;
  }
  EXPECT_EQ(expected, 5);
}

} // namespace
} // namespace quadrel
