#pragma once
// Map: an ordered map with unique keys on a red-black tree, allocated from
// the C heap. Keys are ordered by `Less` (std::less: the key's less-than, and
// a total order for pointers).
//
// The tree is created on the first insertion. Iteration visits the pairs in
// ascending key order. Key and value types must be default-constructible (the
// tree's end node holds one of each). Not synchronised: the owner guards it.
#include "quadrel/core/alloc.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace quadrel {

template <class K, class V>
struct RBNode {
  RBNode* left = nullptr;
  RBNode* right = nullptr;
  RBNode* parent = nullptr;
  bool red = false;
  K key;
  V value;

  RBNode() = default;
  template <class VV>
  RBNode(const K& k, VV&& v) : red(true), key(k), value(std::forward<VV>(v)) {}
};

// The tree proper. Its end node sits above the root: the root is the end
// node's left child, so walking past the largest node arrives at end().
template <class K, class V, class Less = std::less<K>>
class RedBlackTree {
public:
  using Node = RBNode<K, V>;

  RedBlackTree() = default;
  ~RedBlackTree() { clear(); }
  RedBlackTree(const RedBlackTree&) = delete;
  RedBlackTree& operator=(const RedBlackTree&) = delete;

  size_t count() const noexcept { return count_; }
  Node* root() const noexcept { return end_.left; }
  Node* first() const noexcept { return first_; }
  Node* end() const noexcept { return const_cast<Node*>(&end_); }

  Node* find(const K& key) const {
    Node* n = root();
    while (n) {
      if (less_(key, n->key))
        n = n->left;
      else if (less_(n->key, key))
        n = n->right;
      else
        return n;
    }
    return nullptr;
  }

  // Returns the node holding `key`; a new red leaf with `value` when the key
  // was absent (`inserted` true), otherwise the existing node untouched (and
  // `value` not moved from).
  template <class VV>
  Node* add(const K& key, VV&& value, bool* inserted) {
    Node* parent = end();
    Node** link = &end_.left;
    bool leftmost = true;
    while (*link) {
      parent = *link;
      if (less_(key, parent->key)) {
        link = &parent->left;
      } else if (less_(parent->key, key)) {
        link = &parent->right;
        leftmost = false;
      } else {
        *inserted = false;
        return parent;
      }
    }
    Node* n = mallocNew<Node>(key, std::forward<VV>(value));
    n->parent = parent;
    *link = n;
    if (leftmost)
      first_ = n;
    ++count_;
    fixAfterInsert(n);
    *inserted = true;
    return n;
  }

  // Unlinks and frees `n`, a node of this tree.
  void remove(Node* n) {
    if (n == first_)
      first_ = next(n) == end() ? nullptr : next(n);
    unlink(n);
    destroyFree(n);
    --count_;
  }

  void clear() noexcept {
    destroySubtree(end_.left);
    end_.left = nullptr;
    first_ = nullptr;
    count_ = 0;
  }

  // In-order successor; end() after the largest node.
  static Node* next(Node* n) noexcept {
    if (n->right) {
      n = n->right;
      while (n->left)
        n = n->left;
      return n;
    }
    while (n == n->parent->right)
      n = n->parent;
    return n->parent;
  }

private:
  static bool isRed(const Node* n) noexcept { return n && n->red; }

  // Replaces `from` by `to` in from's parent; the end node is a parent too.
  static void replaceChild(Node* from, Node* to) noexcept {
    Node* p = from->parent;
    if (p->left == from)
      p->left = to;
    else
      p->right = to;
    if (to)
      to->parent = p;
  }

  static void rotateLeft(Node* x) noexcept {
    Node* y = x->right;
    x->right = y->left;
    if (y->left)
      y->left->parent = x;
    replaceChild(x, y);
    y->left = x;
    x->parent = y;
  }

  static void rotateRight(Node* x) noexcept {
    Node* y = x->left;
    x->left = y->right;
    if (y->right)
      y->right->parent = x;
    replaceChild(x, y);
    y->right = x;
    x->parent = y;
  }

  void fixAfterInsert(Node* z) noexcept {
    while (z != root() && z->parent->red) {
      Node* p = z->parent;
      Node* g = p->parent; // p is red, so not the root: g is a real node
      if (p == g->left) {
        Node* uncle = g->right;
        if (isRed(uncle)) {
          p->red = uncle->red = false;
          g->red = true;
          z = g;
          continue;
        }
        if (z == p->right) {
          rotateLeft(p);
          z = p;
          p = z->parent;
        }
        p->red = false;
        g->red = true;
        rotateRight(g);
      } else {
        Node* uncle = g->left;
        if (isRed(uncle)) {
          p->red = uncle->red = false;
          g->red = true;
          z = g;
          continue;
        }
        if (z == p->left) {
          rotateRight(p);
          z = p;
          p = z->parent;
        }
        p->red = false;
        g->red = true;
        rotateLeft(g);
      }
    }
    root()->red = false;
  }

  void unlink(Node* z) noexcept {
    Node* x;       // the node that moves into the removed position (may be null)
    Node* xParent; // its parent after the move
    bool removedBlack = !z->red;
    if (!z->left) {
      x = z->right;
      xParent = z->parent;
      replaceChild(z, x);
    } else if (!z->right) {
      x = z->left;
      xParent = z->parent;
      replaceChild(z, x);
    } else {
      Node* y = z->right; // successor takes z's place and colour
      while (y->left)
        y = y->left;
      removedBlack = !y->red;
      x = y->right;
      if (y->parent == z) {
        xParent = y;
      } else {
        xParent = y->parent;
        replaceChild(y, x);
        y->right = z->right;
        y->right->parent = y;
      }
      replaceChild(z, y);
      y->left = z->left;
      y->left->parent = y;
      y->red = z->red;
    }
    if (removedBlack)
      fixAfterRemove(x, xParent);
  }

  void fixAfterRemove(Node* x, Node* parent) noexcept {
    while (x != root() && !isRed(x)) {
      if (x == parent->left) {
        Node* w = parent->right;
        if (w->red) {
          w->red = false;
          parent->red = true;
          rotateLeft(parent);
          w = parent->right;
        }
        if (!isRed(w->left) && !isRed(w->right)) {
          w->red = true;
          x = parent;
          parent = x->parent;
        } else {
          if (!isRed(w->right)) {
            w->left->red = false;
            w->red = true;
            rotateRight(w);
            w = parent->right;
          }
          w->red = parent->red;
          parent->red = false;
          w->right->red = false;
          rotateLeft(parent);
          x = root();
        }
      } else {
        Node* w = parent->left;
        if (w->red) {
          w->red = false;
          parent->red = true;
          rotateRight(parent);
          w = parent->left;
        }
        if (!isRed(w->left) && !isRed(w->right)) {
          w->red = true;
          x = parent;
          parent = x->parent;
        } else {
          if (!isRed(w->left)) {
            w->right->red = false;
            w->red = true;
            rotateLeft(w);
            w = parent->left;
          }
          w->red = parent->red;
          parent->red = false;
          w->left->red = false;
          rotateRight(parent);
          x = root();
        }
      }
    }
    if (x)
      x->red = false;
  }

  static void destroySubtree(Node* n) noexcept {
    while (n) { // recursion only on the left keeps the depth at the tree height
      destroySubtree(n->left);
      Node* right = n->right;
      destroyFree(n);
      n = right;
    }
  }

  Node end_;
  Node* first_ = nullptr;
  size_t count_ = 0;
  [[no_unique_address]] Less less_;
};

template <class K, class V, class Less = std::less<K>>
class Map {
public:
  using Tree = RedBlackTree<K, V, Less>;
  using Node = RBNode<K, V>;

  Map() noexcept = default;
  ~Map() { destroyFree(tree_); }
  Map(Map&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}
  Map& operator=(Map&& other) noexcept {
    if (this != &other) {
      destroyFree(tree_);
      tree_ = std::exchange(other.tree_, nullptr);
    }
    return *this;
  }
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Inserts the pair, or replaces the value when the key is present.
  void set(const K& key, V value) {
    if (!tree_)
      tree_ = mallocNew<Tree>();
    bool inserted;
    Node* n = tree_->add(key, std::move(value), &inserted);
    if (!inserted)
      n->value = std::move(value);
  }

  // The stored value, or null.
  V* find(const K& key) noexcept {
    Node* n = tree_ ? tree_->find(key) : nullptr;
    return n ? &n->value : nullptr;
  }
  const V* find(const K& key) const noexcept { return const_cast<Map*>(this)->find(key); }
  bool contains(const K& key) const noexcept { return find(key) != nullptr; }

  // True when the key was present.
  bool remove(const K& key) {
    Node* n = tree_ ? tree_->find(key) : nullptr;
    if (!n)
      return false;
    tree_->remove(n);
    return true;
  }

  void clear() noexcept {
    if (tree_)
      tree_->clear();
  }

  size_t length() const noexcept { return tree_ ? tree_->count() : 0; }
  bool empty() const noexcept { return length() == 0; }

  // Null until the first insertion.
  const Tree* tree() const noexcept { return tree_; }

  class Iterator {
  public:
    explicit Iterator(Node* n) : n_(n) {}
    Node& operator*() const noexcept { return *n_; }
    Node* operator->() const noexcept { return n_; }
    Iterator& operator++() noexcept {
      n_ = Tree::next(n_);
      return *this;
    }
    bool operator==(const Iterator& o) const noexcept { return n_ == o.n_; }

  private:
    Node* n_;
  };

  // Ascending key order; each element is a node with `key` and `value`.
  Iterator begin() const noexcept {
    return Iterator(tree_ && tree_->first() ? tree_->first() : (tree_ ? tree_->end() : nullptr));
  }
  Iterator end() const noexcept { return Iterator(tree_ ? tree_->end() : nullptr); }

private:
  Tree* tree_ = nullptr;
};

} // namespace quadrel
