#include "pack/huffman_builder.h"

#include <algorithm>
#include <cstring>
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
// Takes O(n) after the sort and no memory of its own. w[n] must hold kNoLeaf: once the
// leaves run out it reads as a leaf heavier than any node, which spares a bounds check on
// every choice.
constexpr uint64_t kNoLeaf = ~uint64_t{0};

void HuffmanLengthsInPlace(uint64_t* w, int n) {
  w[0] += w[1];
  int root = 0;
  int leaf = 2;
  // Left to right: each internal node takes the two lightest of the leaves left and the
  // nodes formed; a node's slot then holds its parent's index. While a node is formed, at
  // least two items are left, so when the leaves are used up a formed node is there.
  for (int next = 1; next < n - 1; ++next) {
    if (w[root] < w[leaf]) {
      w[next] = w[root];
      w[root++] = static_cast<uint64_t>(next);
    } else {
      w[next] = w[leaf++];
    }
    if (root < next && w[root] < w[leaf]) {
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

// Sorts keys[0..n) (weight << 10 | symbol, n <= 512) into rising order. The keys arrive in
// rising symbol order, so a stable sort on the weight alone gives the order of the whole key:
// insertion for a few keys, otherwise a radix sort over the bits of the largest weight, in
// as few passes of at most 8 bits as that takes, the bits shared out evenly among them.
void SortKeys(uint64_t* keys, int n) {
  if (n <= 32) {
    for (int i = 1; i < n; ++i) {
      const uint64_t key = keys[i];
      int j = i;
      for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
      keys[j] = key;
    }
    return;
  }
  uint64_t weights = 0;
  for (int i = 0; i < n; ++i) weights |= keys[i];
  weights >>= 10;
  const int weight_bits = 64 - __builtin_clzll(weights | 1);
  const int passes = (weight_bits + 7) / 8;
  const int digit_bits = (weight_bits + passes - 1) / passes;
  const uint64_t digit_mask = (uint64_t{1} << digit_bits) - 1;
  uint64_t spare[512];
  uint64_t* from = keys;
  uint64_t* to = spare;
  for (int pass = 0, shift = 10; pass < passes; ++pass, shift += digit_bits) {
    uint32_t start[256];
    for (uint64_t d = 0; d <= digit_mask; ++d) start[d] = 0;
    for (int i = 0; i < n; ++i) start[(from[i] >> shift) & digit_mask]++;
    uint32_t sum = 0;
    for (uint64_t d = 0; d <= digit_mask; ++d) {
      const uint32_t count = start[d];
      start[d] = sum;
      sum += count;
    }
    for (int i = 0; i < n; ++i) to[start[(from[i] >> shift) & digit_mask]++] = from[i];
    uint64_t* t = from;
    from = to;
    to = t;
  }
  if (from != keys) std::copy(from, from + n, keys);
}

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, int n, int max_length, uint8_t* lengths) {
  // Used symbols sorted by weight, ties by symbol number: weight above, symbol in the low bits.
  // Every symbol's key is written, and the count moves on only for used ones: no branch on
  // the weights, which follow no pattern. Groups of 8 unused symbols, common in the long
  // stretches of unused literals and distances, are passed over as a whole.
  uint64_t keys[512];
  int used = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint32_t any = 0;
    for (int j = i; j < i + 8; ++j) any |= freqs[j];
    if (any == 0) continue;
    for (int j = i; j < i + 8; ++j) {
      keys[used] = static_cast<uint64_t>(freqs[j]) << 10 | static_cast<uint64_t>(j);
      used += freqs[j] != 0;
    }
  }
  for (; i < n; ++i) {
    keys[used] = static_cast<uint64_t>(freqs[i]) << 10 | static_cast<uint64_t>(i);
    used += freqs[i] != 0;
  }
  for (int j = 0; j < n; ++j) lengths[j] = 0;
  if (used == 0) return;
  if (used == 1) {
    lengths[keys[0] & 1023] = 1;
    return;
  }
  SortKeys(keys, used);
  uint64_t w[512 + 1];
  for (int j = 0; j < used; ++j) w[j] = keys[j] >> 10;
  w[used] = kNoLeaf;
  HuffmanLengthsInPlace(w, used);
  // The lightest symbol has the longest code: if that fits, the Huffman code is also the
  // best limited one.
  if (w[0] > static_cast<uint64_t>(max_length)) {
    PackageMergeLengths(freqs, n, max_length, lengths);
    return;
  }
  for (int j = 0; j < used; ++j) lengths[keys[j] & 1023] = static_cast<uint8_t>(w[j]);
}

void AssignCanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  // Tables are mostly unused symbols in long stretches: groups of 8 unused ones are skipped
  // as one word.
  constexpr int kGroup = 8;
  auto unused_group = [&](int i) {
    uint64_t group;
    memcpy(&group, lengths + i, sizeof(group));
    return group == 0;
  };
  uint32_t count[16] = {};
  int i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    if (unused_group(i)) continue;
    for (int j = i; j < i + kGroup; ++j) count[lengths[j] & 15]++;
  }
  for (; i < n; ++i) count[lengths[i] & 15]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  auto assign = [&](int j) {
    const int len = lengths[j] & 15;
    codes[j] = len == 0 ? 0 : static_cast<uint16_t>(next[len]++);
  };
  for (i = 0; i + kGroup <= n; i += kGroup) {
    if (unused_group(i)) {
      for (int j = i; j < i + kGroup; ++j) codes[j] = 0;
      continue;
    }
    for (int j = i; j < i + kGroup; ++j) assign(j);
  }
  for (; i < n; ++i) assign(i);
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int n) {
  uint64_t bits = 0;
  for (int i = 0; i < n; ++i) bits += static_cast<uint64_t>(freqs[i]) * lengths[i];
  return bits;
}

}  // namespace vyk
