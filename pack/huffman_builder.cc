#include "pack/huffman_builder.h"

#include <algorithm>
#include <vector>

namespace vyk {

namespace {

// One item of a package-merge list: a leaf (a symbol) or a package of two items of the
// list one level down.
struct Item {
  uint64_t weight;
  int32_t leaf;   // symbol index, or -1 for a package
  int32_t left;   // index of the first of the two packaged items in the lower list
};

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, int n, int max_length, uint8_t* lengths) {
  std::vector<Item> leaves;
  for (int i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (freqs[i] != 0) leaves.push_back({freqs[i], i, -1});
  }
  if (leaves.empty()) return;
  if (leaves.size() == 1) {
    lengths[leaves[0].leaf] = 1;
    return;
  }
  std::stable_sort(leaves.begin(), leaves.end(),
                   [](const Item& a, const Item& b) { return a.weight < b.weight; });
  const size_t used = leaves.size();
  // lists[0] is the deepest level (only leaves); each higher level merges the leaves with
  // the packages formed from adjacent pairs of the level below.
  std::vector<std::vector<Item>> lists(max_length);
  lists[0] = leaves;
  for (int level = 1; level < max_length; ++level) {
    const std::vector<Item>& below = lists[level - 1];
    std::vector<Item>& list = lists[level];
    list.reserve(used + below.size() / 2);
    size_t li = 0;
    size_t pi = 0;
    const size_t packages = below.size() / 2;
    while (li < used || pi < packages) {
      if (pi < packages &&
          (li == used || below[2 * pi].weight + below[2 * pi + 1].weight < leaves[li].weight)) {
        list.push_back({below[2 * pi].weight + below[2 * pi + 1].weight, -1, static_cast<int32_t>(2 * pi)});
        ++pi;
      } else {
        list.push_back(leaves[li++]);
      }
    }
  }
  // The first 2 * used - 2 items of the top list; every leaf met while expanding them adds
  // one to its symbol's code length.
  std::vector<size_t> take(max_length, 0);
  take[max_length - 1] = 2 * used - 2;
  for (int level = max_length - 1; level >= 0; --level) {
    const std::vector<Item>& list = lists[level];
    size_t packages_below = 0;
    for (size_t i = 0; i < take[level]; ++i) {
      if (list[i].leaf >= 0) {
        ++lengths[list[i].leaf];
      } else {
        // Packages are formed in order, so the first k packages cover the first 2k items below.
        packages_below = static_cast<size_t>(list[i].left) / 2 + 1;
      }
    }
    if (level > 0) take[level - 1] = 2 * packages_below;
  }
}

void AssignCanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (int i = 0; i < n; ++i) count[lengths[i] & 15]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; ++i) {
    int len = lengths[i] & 15;
    codes[i] = len == 0 ? 0 : static_cast<uint16_t>(next[len]++);
  }
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int n) {
  uint64_t bits = 0;
  for (int i = 0; i < n; ++i) bits += static_cast<uint64_t>(freqs[i]) * lengths[i];
  return bits;
}

}  // namespace vyk
