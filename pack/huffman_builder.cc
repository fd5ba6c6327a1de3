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

// Code lengths of an unlimited Huffman code, computed in place (Moffat and Katajainen) over
// weights sorted in rising order: on return w[i] is the length of the i-th lightest symbol.
// Takes O(n) after the sort and no memory of its own.
void HuffmanLengthsInPlace(uint64_t* w, int n) {
  w[0] += w[1];
  int root = 0;
  int leaf = 2;
  // Left to right: each internal node takes the two lightest of the leaves left and the
  // nodes formed; a node's slot then holds its parent's index.
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || w[root] < w[leaf]) {
      w[next] = w[root];
      w[root++] = static_cast<uint64_t>(next);
    } else {
      w[next] = w[leaf++];
    }
    if (leaf >= n || (root < next && w[root] < w[leaf])) {
      w[next] += w[root];
      w[root++] = static_cast<uint64_t>(next);
    } else {
      w[next] += w[leaf++];
    }
  }
  // Right to left: depths of the internal nodes.
  w[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) w[next] = w[w[next]] + 1;
  // Right to left: leaves take the depths that the internal nodes leave free.
  int available = 1;
  int used = 0;
  uint64_t depth = 0;
  int root2 = n - 2;
  int next = n - 1;
  while (available > 0) {
    while (root2 >= 0 && w[root2] == depth) {
      ++used;
      --root2;
    }
    while (available > used) {
      w[next--] = depth;
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }
}

// The length-limited code by package-merge, for the rare weights whose Huffman code is too long.
void PackageMergeLengths(const uint32_t* freqs, int n, int max_length, uint8_t* lengths) {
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

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, int n, int max_length, uint8_t* lengths) {
  // Used symbols sorted by weight, ties by symbol number: weight above, symbol in the low bits.
  uint64_t keys[512];
  int used = 0;
  for (int i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (freqs[i] != 0) keys[used++] = static_cast<uint64_t>(freqs[i]) << 10 | static_cast<uint64_t>(i);
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[keys[0] & 1023] = 1;
    return;
  }
  std::sort(keys, keys + used);
  uint64_t w[512];
  for (int i = 0; i < used; ++i) w[i] = keys[i] >> 10;
  HuffmanLengthsInPlace(w, used);
  // The lightest symbol has the longest code: if that fits, the Huffman code is also the
  // best limited one.
  if (w[0] > static_cast<uint64_t>(max_length)) {
    PackageMergeLengths(freqs, n, max_length, lengths);
    return;
  }
  for (int i = 0; i < used; ++i) lengths[keys[i] & 1023] = static_cast<uint8_t>(w[i]);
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
