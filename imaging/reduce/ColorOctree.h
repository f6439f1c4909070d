// glib::ColorOctree: the colour octree shared by the colour reducer and the whole-image
// quantisers. Pixels are added one at a time (the tree is pruned a level whenever it grows past
// its node bound), the tree is reduced to a colour count by merging its lightest nodes, the
// palette is averaged out of the remaining nodes, and colours are mapped back either by a
// nearest-colour search from the parent of the deepest node on their path or by the index of
// that deepest node.
#pragma once

#include <cstdint>

namespace glib {

class ColorOctree {
 public:
  struct Node {
    Node* parent;  // the root is its own parent
    Node* child[8];
    uint8_t octant;
    uint8_t level;
    uint8_t mask;  // bit i set when child i exists
    uint8_t centre[3];
    // Tree weight; WritePalette overwrites it with the node's palette index.
    uint32_t weight;
    uint32_t count;
    int64_t sum[3];
  };

  // Called before each reduction pass n (from 0); false stops the reduction.
  using PassHook = bool (*)(void* user, uint32_t pass);

  ColorOctree() = default;
  ColorOctree(const ColorOctree&) = delete;
  ColorOctree& operator=(const ColorOctree&) = delete;
  ~ColorOctree() { Free(); }

  // The depth of an automatic request for `colors`: the position p of the first of 4, 16,
  // 64, 256, 1024, 65535 that holds them, plus `offset`; 8 when none does.
  static uint32_t AutomaticDepth(uint32_t colors, uint32_t offset);

  // Frees any previous tree and makes a root for a tree of `depth` levels (1..8) over
  // `pixels` pixels (the weight shifts depend on it); false when the root cannot be allocated.
  bool Create(uint32_t depth, uint64_t pixels);
  // Releases every node block.
  void Free();
  bool created() const { return root_ != nullptr; }

  // Adds one colour; false when a node cannot be allocated (the tree stays consistent).
  bool Add(uint32_t a, uint32_t b, uint32_t c);
  // Merges the lightest nodes until at most `colors` (at least 1) hold pixels. With a hook,
  // false from it stops the reduction and Reduce answers false.
  bool Reduce(uint32_t colors, PassHook hook = nullptr, void* user = nullptr);
  // Writes one entry per node holding pixels, in post-order (bytes 0..2 the rounded mean of
  // each sample, byte 3 255), stores the entry index in the node and returns the number of
  // entries (at most 256).
  uint32_t WritePalette(uint32_t* palette);

  // The palette index of the entry nearest to (a, b, c) among the nodes under the parent of
  // the deepest node on the colour's path; the first of equal distances wins.
  uint32_t Nearest(uint32_t a, uint32_t b, uint32_t c, const uint32_t* palette) const;
  // The palette index of the deepest node on the colour's path, the node that absorbed its
  // pixels. A colour whose path ends at a node holding no pixels (one that never took part in
  // the statistics) takes the nearest search instead.
  uint32_t CellIndex(uint32_t a, uint32_t b, uint32_t c, const uint32_t* palette) const;

  uint32_t depth() const { return depth_; }
  uint32_t node_count() const { return node_count_; }
  uint32_t leaf_count() const { return leaf_count_; }

 private:
  Node* NewNode();
  void Prune();
  const Node* Deepest(uint32_t a, uint32_t b, uint32_t c) const;

  Node* root_ = nullptr;
  void* blocks_ = nullptr;  // newest node block; each links to the one before
  uint32_t block_used_ = 0;
  uint32_t depth_ = 0;
  uint32_t node_count_ = 0;
  uint32_t leaf_count_ = 0;
  uint32_t palette_entries_ = 0;
  uint32_t shift_[9] = {};
};

}  // namespace glib
