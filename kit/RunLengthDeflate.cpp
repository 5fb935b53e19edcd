// Run-length deflate: blocks of symbols (literals, and runs at distance 1)
// coded with Huffman codes of their own counts, or stored when that is
// smaller.
#include "RunLengthDeflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bmpkit {

namespace {

constexpr size_t kBlockSymbols = 1u << 15;  // as zlib's largest blocks
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxLengthCodeBits = 7;
constexpr size_t kLitLenCodes = 286;  // 0..255 literals, 256 end of block, 257..285 lengths
constexpr size_t kEndOfBlock = 256;
constexpr size_t kStoredPiece = 65535;

// Run lengths 3..258: the length code (0..28, after 257) and its extra bits.
struct LengthCodes {
  uint8_t Code[259] = {};
  uint16_t Base[29] = {};
  uint8_t Extra[29] = {};
  LengthCodes() {
    static const uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned length = 3;
    for (unsigned code = 0; code < 28; ++code) {
      Base[code] = static_cast<uint16_t>(length);
      Extra[code] = extra[code];
      for (unsigned k = 0; k < (1u << extra[code]); ++k) Code[length++] = static_cast<uint8_t>(code);
    }
    // 258 has a code of its own, though 227 + 31 would reach it too.
    Base[28] = 258;
    Code[258] = 28;
  }
};
const LengthCodes kLengths;

// Bits out, the first bit of the stream the lowest of the first byte.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // count at most 32.
  void Put(uint32_t bits, unsigned count) {
    buffer_ |= static_cast<uint64_t>(bits) << filled_;
    filled_ += count;
    if (filled_ >= 32) {
      for (unsigned k = 0; k < 4; ++k) out_[written_ + k] = static_cast<uint8_t>(buffer_ >> (8 * k));
      written_ += 4;
      buffer_ >>= 32;
      filled_ -= 32;
    }
  }
  void AlignToByte() {
    while (filled_ > 0) {
      out_[written_++] = static_cast<uint8_t>(buffer_);
      buffer_ >>= 8;
      filled_ = filled_ > 8 ? filled_ - 8 : 0;
    }
  }
  // Whole bytes, after AlignToByte.
  void PutBytes(const uint8_t* bytes, size_t size) {
    std::memcpy(out_ + written_, bytes, size);
    written_ += size;
  }
  size_t Written() const { return written_; }

 private:
  uint8_t* out_;
  size_t written_ = 0;
  uint64_t buffer_ = 0;
  unsigned filled_ = 0;
};

// Huffman code lengths of at most maxBits for symbols with these counts
// (0: unused). At least two symbols get a code, so that every decoder takes
// the tree as complete.
void BuildLengths(uint32_t* counts, size_t n, unsigned maxBits, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) used += counts[i] != 0;
  for (size_t i = 0; i < n && used < 2; ++i) {
    if (counts[i] == 0) {
      counts[i] = 1;
      ++used;
    }
  }
  // Symbols by count, then the tree built by the two-queue method: leaves
  // in order, internal nodes in the order they are made.
  std::vector<uint32_t> order;
  for (size_t i = 0; i < n; ++i)
    if (counts[i] != 0) order.push_back(static_cast<uint32_t>(i));
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return counts[a] < counts[b]; });
  const size_t leaves = order.size();
  std::vector<uint64_t> weight(2 * leaves);
  std::vector<uint32_t> parent(2 * leaves, 0);
  for (size_t i = 0; i < leaves; ++i) weight[i] = counts[order[i]];
  size_t nextLeaf = 0, nextNode = leaves, made = leaves;
  auto take = [&]() {
    if (nextLeaf < leaves && (nextNode >= made || weight[nextLeaf] <= weight[nextNode])) return nextLeaf++;
    return nextNode++;
  };
  while (made < 2 * leaves - 1) {
    const size_t a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<uint32_t>(made);
    ++made;
  }
  // Depths from the root down (a node's parent is made after it).
  std::vector<unsigned> depth(2 * leaves - 1, 0);
  for (size_t i = 2 * leaves - 1; i-- > 0;)
    if (i != 2 * leaves - 2) depth[i] = depth[parent[i]] + 1;
  // Lengths past maxBits come down to it; the code is then over-full, and
  // each step takes one code off the longest level and splits a shorter one.
  std::vector<uint32_t> perLength(std::max<size_t>(kMaxCodeBits, leaves) + 2, 0);
  for (size_t i = 0; i < leaves; ++i) ++perLength[std::min<unsigned>(depth[i], maxBits)];
  uint64_t kraft = 0;
  for (unsigned bits = 1; bits <= maxBits; ++bits) kraft += uint64_t{perLength[bits]} << (maxBits - bits);
  while (kraft > (uint64_t{1} << maxBits)) {
    --perLength[maxBits];
    for (unsigned bits = maxBits - 1; bits > 0; --bits) {
      if (perLength[bits] != 0) {
        --perLength[bits];
        perLength[bits + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The most frequent symbols take the shortest codes.
  size_t k = leaves;
  for (unsigned bits = 1; bits <= maxBits; ++bits)
    for (uint32_t c = 0; c < perLength[bits]; ++c) lengths[order[--k]] = static_cast<uint8_t>(bits);
}

// Canonical codes from their lengths, bit-reversed for the stream.
void BuildCodes(const uint8_t* lengths, size_t n, uint16_t* codes) {
  uint32_t perLength[kMaxCodeBits + 1] = {};
  for (size_t i = 0; i < n; ++i) ++perLength[lengths[i]];
  perLength[0] = 0;
  uint32_t next[kMaxCodeBits + 2] = {};
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) next[bits + 1] = (next[bits] + perLength[bits]) << 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned bits = lengths[i];
    if (bits == 0) continue;
    uint32_t code = next[bits]++, reversed = 0;
    for (unsigned b = 0; b < bits; ++b) reversed |= ((code >> b) & 1u) << (bits - 1 - b);
    codes[i] = static_cast<uint16_t>(reversed);
  }
}

// A list of code lengths as the code-length alphabet has it: 0..15 as
// they are, 16 repeats the one before 3..6 times, 17 and 18 runs of zeros.
struct LengthRun {
  uint8_t Symbol, Extra, ExtraBits;
};

void RunsOfLengths(const uint8_t* lengths, size_t n, std::vector<LengthRun>* runs) {
  for (size_t i = 0; i < n;) {
    size_t same = 1;
    while (i + same < n && lengths[i + same] == lengths[i]) ++same;
    const uint8_t value = lengths[i];
    i += same;
    if (value == 0) {
      while (same >= 11) {
        const size_t take = std::min<size_t>(same, 138);
        runs->push_back({18, static_cast<uint8_t>(take - 11), 7});
        same -= take;
      }
      if (same >= 3) {
        runs->push_back({17, static_cast<uint8_t>(same - 3), 3});
        same = 0;
      }
      for (; same > 0; --same) runs->push_back({0, 0, 0});
      continue;
    }
    runs->push_back({value, 0, 0});
    --same;
    while (same >= 3) {
      const size_t take = std::min<size_t>(same, 6);
      runs->push_back({16, static_cast<uint8_t>(take - 3), 2});
      same -= take;
    }
    for (; same > 0; --same) runs->push_back({value, 0, 0});
  }
}

// One block's symbols: a literal below 256, a run of s - 256 bytes above.
struct Block {
  std::vector<uint16_t> Symbols = std::vector<uint16_t>(kBlockSymbols);
  size_t Count = 0;  // symbols in use
  uint32_t LitLen[kLitLenCodes] = {};
  size_t Bytes = 0;  // input bytes the symbols stand for
};

// Symbols for bytes [start, size) until the block is full; returns where the
// next block starts.
size_t Symbolize(const uint8_t* bytes, size_t start, size_t size, Block* block) {
  uint32_t* counts = block->LitLen;
  std::fill(counts, counts + kLitLenCodes, 0);
  uint16_t* symbols = block->Symbols.data();
  size_t n = 0, i = start;
  // The first byte of all has nothing before it to repeat.
  if (i == 0 && size > 0) {
    symbols[n++] = bytes[0];
    ++counts[bytes[0]];
    i = 1;
  }
  while (i < size && n < kBlockSymbols) {
    const uint8_t value = bytes[i];
    if (value == bytes[i - 1]) {
      const size_t limit = std::min<size_t>(258, size - i);
      size_t run = 1;
      while (run < limit && bytes[i + run] == value) ++run;
      if (run >= 3) {
        symbols[n++] = static_cast<uint16_t>(256 + run);
        ++counts[257 + kLengths.Code[run]];
        i += run;
        continue;
      }
    }
    symbols[n++] = value;
    ++counts[value];
    ++i;
  }
  counts[kEndOfBlock] = 1;
  block->Count = n;
  block->Bytes = i - start;
  return i;
}

const uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Stored blocks of the bytes, at most this many bits with the alignment.
uint64_t StoredBits(size_t bytes) {
  const uint64_t pieces = bytes / kStoredPiece + 1;
  return pieces * (3 + 7 + 32) + uint64_t{bytes} * 8;
}

void PutStored(BitWriter* out, const uint8_t* bytes, size_t size, bool final) {
  size_t done = 0;
  do {
    const size_t piece = std::min(kStoredPiece, size - done);
    const bool lastPiece = done + piece == size;
    out->Put(final && lastPiece ? 1u : 0u, 1);
    out->Put(0, 2);
    out->AlignToByte();
    const uint8_t head[4] = {static_cast<uint8_t>(piece), static_cast<uint8_t>(piece >> 8),
                             static_cast<uint8_t>(~piece), static_cast<uint8_t>(~piece >> 8)};
    out->PutBytes(head, 4);
    out->PutBytes(bytes + done, piece);
    done += piece;
  } while (done < size);
}

// A block with codes of its own counts, or stored when that is smaller.
void PutBlock(BitWriter* out, const uint8_t* bytes, Block* block, bool final) {
  uint8_t litLenBits[kLitLenCodes], distBits[2];
  uint32_t distCounts[2] = {0, 0};
  for (size_t c = 257; c < kLitLenCodes; ++c) distCounts[0] += block->LitLen[c];
  BuildLengths(block->LitLen, kLitLenCodes, kMaxCodeBits, litLenBits);
  BuildLengths(distCounts, 2, kMaxCodeBits, distBits);

  size_t litLenUsed = kLitLenCodes;
  while (litLenUsed > 257 && litLenBits[litLenUsed - 1] == 0) --litLenUsed;
  std::vector<LengthRun> runs;
  RunsOfLengths(litLenBits, litLenUsed, &runs);
  RunsOfLengths(distBits, 2, &runs);
  uint32_t runCounts[19] = {};
  for (const LengthRun& r : runs) ++runCounts[r.Symbol];
  uint8_t runBits[19];
  BuildLengths(runCounts, 19, kMaxLengthCodeBits, runBits);
  size_t orderUsed = 19;
  while (orderUsed > 4 && runBits[kLengthOrder[orderUsed - 1]] == 0) --orderUsed;

  uint64_t bits = 3 + 5 + 5 + 4 + 3 * orderUsed;
  for (const LengthRun& r : runs) bits += runBits[r.Symbol] + r.ExtraBits;
  for (size_t c = 0; c < kLitLenCodes; ++c) {
    const uint64_t extra = c >= 257 ? kLengths.Extra[c - 257] + distBits[0] : 0;
    bits += uint64_t{block->LitLen[c]} * (litLenBits[c] + extra);
  }
  if (bits > StoredBits(block->Bytes)) {
    PutStored(out, bytes, block->Bytes, final);
    return;
  }

  uint16_t litLenCodes[kLitLenCodes] = {}, distCodes[2] = {}, runCodes[19] = {};
  BuildCodes(litLenBits, kLitLenCodes, litLenCodes);
  BuildCodes(distBits, 2, distCodes);
  BuildCodes(runBits, 19, runCodes);
  out->Put(final ? 1u : 0u, 1);
  out->Put(2, 2);  // dynamic codes
  out->Put(static_cast<uint32_t>(litLenUsed - 257), 5);
  out->Put(2 - 1, 5);
  out->Put(static_cast<uint32_t>(orderUsed - 4), 4);
  for (size_t k = 0; k < orderUsed; ++k) out->Put(runBits[kLengthOrder[k]], 3);
  for (const LengthRun& r : runs) {
    out->Put(runCodes[r.Symbol], runBits[r.Symbol]);
    if (r.ExtraBits != 0) out->Put(r.Extra, r.ExtraBits);
  }
  const uint32_t distance = distCodes[0];
  const unsigned distanceBits = distBits[0];
  for (size_t k = 0; k < block->Count; ++k) {
    const uint16_t s = block->Symbols[k];
    if (s < 256) {
      out->Put(litLenCodes[s], litLenBits[s]);
      continue;
    }
    const unsigned run = s - 256u, code = kLengths.Code[run];
    out->Put(litLenCodes[257 + code], litLenBits[257 + code]);
    out->Put(run - kLengths.Base[code], kLengths.Extra[code]);
    out->Put(distance, distanceBits);
  }
  out->Put(litLenCodes[kEndOfBlock], litLenBits[kEndOfBlock]);
}

}  // namespace

size_t RunLengthDeflateBound(size_t size) {
  // Each block is at most its stored form; blocks are at least one byte a
  // symbol, so there are at most size / kBlockSymbols + 1 of them.
  const uint64_t blocks = size / kBlockSymbols + 1;
  const uint64_t bits = blocks * (3 + 7 + 32) + StoredBits(size) + 2 * (3 + 7 + 32);
  return static_cast<size_t>(bits / 8 + 16);
}

size_t RunLengthDeflate(const uint8_t* bytes, size_t size, bool last, uint8_t* out) {
  BitWriter writer(out);
  Block block;
  for (size_t start = 0; start < size;) {
    const size_t end = Symbolize(bytes, start, size, &block);
    PutBlock(&writer, bytes + start, &block, last && end == size);
    start = end;
  }
  if (!last || size == 0) {
    // An empty stored block: final when nothing else was, else the sync
    // that leaves the stream on a byte boundary.
    writer.Put(last ? 1u : 0u, 1);
    writer.Put(0, 2);
    writer.AlignToByte();
    const uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
    writer.PutBytes(empty, 4);
  } else {
    writer.AlignToByte();
  }
  return writer.Written();
}

}  // namespace bmpkit
