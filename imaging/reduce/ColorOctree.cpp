// The colour octree: pooled nodes, weighted statistics, level pruning, reduction by smallest
// weight, palette averaging and the two ways back from a colour to its palette index.
#include "imaging/reduce/ColorOctree.h"

#include <cstring>
#include <new>

#include "imaging/base/RowConvert.h"

namespace glib {

namespace {

using Node = ColorOctree::Node;

// Nodes per pool block.
constexpr uint32_t kBlockNodes = 2048;
// The tree is pruned a level when it grows past this many nodes, which bounds its memory
// (about 35 MB) whatever the image.
constexpr uint32_t kMaxNodes = 266817;

// Nodes are never released one by one: a merged node stays in its block, unreachable from the
// root, until Free deletes the whole chain.
struct Block {
  Block* previous;
  Node nodes[kBlockNodes];
};

// Squares of the differences -255..255.
struct Squares {
  uint32_t value[511];
  constexpr Squares() : value() {
    for (int d = -255; d <= 255; ++d) {
      value[d + 255] = static_cast<uint32_t>(d * d);
    }
  }
};
// Search indexes this with sample - entry + 255, so samples must be 0..255. Unsigned wrap-around
// cancels out: 10 against 200 gives index 65, the square of -190, 36100.
constexpr Squares kSquares;

// Moves the node's pixels up and detaches it. Children still attached would be lost with it, so
// callers merge bottom-up. The weight is not added, because Add already weighted the parent for
// the same pixels.
void MergeIntoParent(Node* node) {
  Node* parent = node->parent;
  parent->mask = static_cast<uint8_t>(parent->mask & ~(1u << node->octant));
  parent->child[node->octant] = nullptr;
  parent->count += node->count;
  for (int k = 0; k < 3; ++k) {
    parent->sum[k] += node->sum[k];
  }
}

inline uint32_t Octant(const Node* node, uint32_t a, uint32_t b, uint32_t c) {
  // A sample equal to the centre goes to the lower half.
  return (a > node->centre[0] ? 1u : 0u) | (b > node->centre[1] ? 2u : 0u) |
         (c > node->centre[2] ? 4u : 0u);
}

// Works only after WritePalette, when the weight of a node holding pixels is its palette index.
struct Search {
  const uint32_t* palette;
  uint32_t a, b, c;
  uint32_t best_distance = 0xFFFFFFFFu;
  uint32_t best_index = 0;

  // Children in octant order before the node; only a strictly smaller distance wins.
  void Visit(const Node* node) {
    for (int i = 0; i < 8; ++i) {
      if (node->child[i] != nullptr) {
        Visit(node->child[i]);
      }
    }
    if (node->count != 0) {
      const uint32_t e = palette[node->weight & 0xFF];
      const uint32_t d = kSquares.value[a - (e & 0xFF) + 255] +
                         kSquares.value[b - ((e >> 8) & 0xFF) + 255] +
                         kSquares.value[c - ((e >> 16) & 0xFF) + 255];
      if (d < best_distance) {
        best_distance = d;
        best_index = node->weight;
      }
    }
  }
};

}  // namespace

// For 256 colours p is 3, so an offset of 2 gives depth 5. The sum is not capped here; Create
// limits the depth to 8.
uint32_t ColorOctree::AutomaticDepth(uint32_t colors, uint32_t offset) {
  static constexpr uint32_t kSteps[6] = {4, 16, 64, 256, 1024, 65535};
  for (uint32_t p = 0; p < 6; ++p) {
    if (kSteps[p] >= colors) {
      return p + offset;
    }
  }
  return 8;
}

void ColorOctree::Free() {
  auto* block = static_cast<Block*>(blocks_);
  while (block != nullptr) {
    Block* previous = block->previous;
    delete block;
    block = previous;
  }
  blocks_ = nullptr;
  block_used_ = kBlockNodes;
  root_ = nullptr;
  node_count_ = 0;
  leaf_count_ = 0;
  palette_entries_ = 0;
}

// Returns a zeroed node, or null with the tree unchanged. The memset is needed because a new
// block's nodes are uninitialised, and Add relies on null children and zero sums.
Node* ColorOctree::NewNode() {
  if (blocks_ == nullptr || block_used_ == kBlockNodes) {
    auto* block = new (std::nothrow) Block;
    if (block == nullptr) {
      return nullptr;
    }
    block->previous = static_cast<Block*>(blocks_);
    blocks_ = block;
    block_used_ = 0;
  }
  Node* node = &static_cast<Block*>(blocks_)->nodes[block_used_++];
  std::memset(node, 0, sizeof(Node));
  ++node_count_;
  return node;
}

bool ColorOctree::Create(uint32_t depth, uint64_t pixels64) {
  Free();
  depth_ = depth < 1 ? 1 : (depth > 8 ? 8 : depth);
  // Weights are sized for the pixel count so that they stay below 2 to the 31; a count
  // beyond 32 bits is taken as the largest 32-bit one.
  const uint32_t pixels = pixels64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pixels64);
  // A pixel weighs 2 to the shift of its level, halving per level until the shift reaches 0. With
  // n = 22 it adds 2^21 at level 1 and 2^20 at level 2, so a node never outweighs its parent.
  const uint32_t n = pixels == 0 ? 32 : 32 - BitLength(pixels);
  for (uint32_t k = 0; k <= depth_; ++k) {
    shift_[k] = n > k ? n - k : 0;
  }
  root_ = NewNode();
  if (root_ == nullptr) {
    Free();
    return false;
  }
  // Nearest and CellIndex search from a node's parent; this link keeps that valid when the path
  // ends at the root itself.
  root_->parent = root_;
  root_->centre[0] = root_->centre[1] = root_->centre[2] = 128;
  root_->weight = 0xFFFFFFFFu;
  leaf_count_ = 0;
  return true;
}

// Nodes at depth_ are the deepest, so merging them loses no subtree. leaf_count_ is not lowered:
// it remains an upper bound on the nodes holding pixels, and Reduce recounts when it exceeds the
// target.
void ColorOctree::Prune() {
  // Merge every node at the current depth into its parent.
  struct Walker {
    uint32_t depth;
    uint32_t merged = 0;
    void Visit(Node* node) {
      for (int i = 0; i < 8; ++i) {
        Node* child = node->child[i];
        if (child == nullptr) {
          continue;
        }
        if (child->level == depth) {
          MergeIntoParent(child);
          ++merged;
        } else {
          Visit(child);
        }
      }
    }
  } walker{depth_};
  walker.Visit(root_);
  node_count_ -= walker.merged;
  --depth_;
}

bool ColorOctree::Add(uint32_t a, uint32_t b, uint32_t c) {
  // Pruning comes before the descent, as it detaches nodes the path could be standing on. A single
  // call can still pass the bound by up to depth_ nodes.
  if (node_count_ > kMaxNodes && depth_ > 1) {
    Prune();
  }
  Node* node = root_;
  for (uint32_t level = 1; level <= depth_; ++level) {
    const uint32_t octant = Octant(node, a, b, c);
    Node* child = node->child[octant];
    if (child == nullptr) {
      child = NewNode();
      if (child == nullptr) {
        return false;
      }
      // Half the distance between the two child centres: 64 at level 1 (centres 64 and 192), 32 at
      // level 2, 1 at level 7. Level 8 has no further split, so its centre stays put.
      const uint32_t h = level <= 7 ? 64u >> (level - 1) : 0u;
      child->parent = node;
      child->octant = static_cast<uint8_t>(octant);
      child->level = static_cast<uint8_t>(level);
      for (int k = 0; k < 3; ++k) {
        const uint32_t bit = 1u << k;
        child->centre[k] =
            static_cast<uint8_t>((octant & bit) != 0 ? node->centre[k] + h : node->centre[k] - h);
      }
      node->child[octant] = child;
      node->mask = static_cast<uint8_t>(node->mask | (1u << octant));
      if (level == depth_) {
        ++leaf_count_;
      }
    }
    // Every node on the path below the root gains weight, but only the last one gains count and
    // sums, so a pixel is averaged once.
    child->weight += 1u << shift_[level];
    node = child;
  }
  ++node->count;
  node->sum[0] += a;
  node->sum[1] += b;
  node->sum[2] += c;
  return true;
}

bool ColorOctree::Reduce(uint32_t colors, PassHook hook, void* user) {
  if (root_ == nullptr) {
    return true;
  }
  if (colors == 0) {
    colors = 1;  // the root never merges, so one colour always remains
  }
  uint32_t mark = 1;
  // A pass merges nodes no heavier than the previous pass's minimum, and that minimum includes
  // nodes merged in the pass. With lightest weights 5 and 8, pass 0 (threshold 1) finds 5, pass 1
  // merges the 5s, pass 2 recounts and finds 8, and pass 3 merges the 8s if still needed.
  for (uint32_t pass = 0; leaf_count_ > colors; ++pass) {
    if (hook != nullptr && !hook(user, pass)) {
      return false;
    }
    const uint32_t threshold = mark;
    mark = root_->weight - 1;
    leaf_count_ = 0;
    // Post-order: the leaf count of a pass is taken before its merges.
    struct Pass {
      const Node* root;
      uint32_t threshold;
      uint32_t mark;
      uint32_t leaves = 0;
      void Visit(Node* node) {
        for (int i = 0; i < 8; ++i) {
          if (node->child[i] != nullptr) {
            Visit(node->child[i]);
          }
        }
        if (node->count != 0) {
          ++leaves;
        }
        if (node->weight < mark) {
          mark = node->weight;
        }
        // Children weigh no more than their parent and are visited first, so those of a node
        // merged here are already gone.
        if (node != root && node->weight <= threshold) {
          MergeIntoParent(node);
        }
      }
    } walk{root_, threshold, mark};
    walk.Visit(root_);
    mark = walk.mark;
    leaf_count_ = walk.leaves;
  }
  return true;
}

uint32_t ColorOctree::WritePalette(uint32_t* palette) {
  struct Writer {
    uint32_t* palette;
    uint32_t entries = 0;
    void Visit(Node* node) {
      for (int i = 0; i < 8; ++i) {
        if (node->child[i] != nullptr) {
          Visit(node->child[i]);
        }
      }
      if (node->count != 0 && entries < 256) {
        uint32_t entry = 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
          // Rounded half up.
          const uint64_t v = (static_cast<uint64_t>(node->sum[k]) + node->count / 2) / node->count;
          entry |= static_cast<uint32_t>(v > 255 ? 255 : v) << (8 * k);
        }
        // This destroys the tree weight, so neither Add nor Reduce may follow on the same tree.
        // Nodes beyond 256 entries keep their weight, which CellIndex checks against
        // palette_entries_.
        node->weight = entries;
        palette[entries++] = entry;
      }
    }
  } writer{palette};
  if (root_ != nullptr) {
    writer.Visit(root_);
  }
  palette_entries_ = writer.entries;
  return writer.entries;
}

// The root must exist; both callers test it. After merging, the path stops at the ancestor that
// took over the detached nodes' pixels.
const Node* ColorOctree::Deepest(uint32_t a, uint32_t b, uint32_t c) const {
  const Node* node = root_;
  for (;;) {
    const uint32_t octant = Octant(node, a, b, c);
    if ((node->mask & (1u << octant)) == 0) {
      return node;
    }
    node = node->child[octant];
  }
}

uint32_t ColorOctree::Nearest(uint32_t a, uint32_t b, uint32_t c, const uint32_t* palette) const {
  if (root_ == nullptr) {
    return 0;
  }
  Search search{palette, a, b, c};
  // Starting at the parent takes in the sibling cells, since a colour near a cell border can be
  // closer to an entry next door. Entries in other branches are not compared.
  search.Visit(Deepest(a, b, c)->parent);
  return search.best_index;
}

uint32_t ColorOctree::CellIndex(uint32_t a, uint32_t b, uint32_t c, const uint32_t* palette) const {
  if (root_ == nullptr) {
    return 0;
  }
  const Node* node = Deepest(a, b, c);
  if (node->count != 0 && node->weight < palette_entries_) {
    return node->weight;
  }
  Search search{palette, a, b, c};
  search.Visit(node->parent);
  return search.best_index;
}

}  // namespace glib
