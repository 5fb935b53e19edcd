// The 1-bit mask bitmap behind an icon's AND mask on save.
#include "../core/CallbackTable.h"
#include "../core/CoreTags.h"
#include "Save.h"

namespace {

// A mask being made: its descriptor, and its storage once that exists,
// freed when the guard goes unless the mask is handed out.
struct MaskInTheMaking {
  ImageDescriptor* Mask;
  bool HasStorage = false;
  explicit MaskInTheMaking(ImageDescriptor* mask) : Mask(mask) {}
  MaskInTheMaking(const MaskInTheMaking&) = delete;
  MaskInTheMaking& operator=(const MaskInTheMaking&) = delete;
  ~MaskInTheMaking() {
    if (Mask == nullptr) return;
    if (HasStorage) CoreFreeBitmap(Mask);
    BMP_FREE(Mask);
  }
  ImageDescriptor* HandOut() {
    ImageDescriptor* mask = Mask;
    Mask = nullptr;
    return mask;
  }
};

}  // namespace

ImageDescriptor* CreateSaveMask(ImageDescriptor* source) {
  MaskInTheMaking making(static_cast<ImageDescriptor*>(BMP_ALLOC(1, IMAGE_DESCRIPTOR_SIZE)));
  ImageDescriptor* mask = making.Mask;
  if (mask == nullptr) return nullptr;
  CoreMemFill(mask, 0, IMAGE_DESCRIPTOR_SIZE);

  MakeMaskCallbackFn makeMask = TableMakeMaskCallback();
  if (makeMask != nullptr) {
    if (makeMask(source, mask, IMAGE_DESCRIPTOR_SIZE) != 1) return nullptr;
    making.HasStorage = true;
  } else {
    // Entry 0 black (transparent), entry 1 white (drawn).
    static const uint8_t kPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    if (CoreCreateBitmap(mask, IMAGE_DESCRIPTOR_SIZE, 1, source->Width, source->Height, 1, 0,
                         kPalette, source->ViewPerspective, 0, 0) != 1)
      return nullptr;
    making.HasStorage = true;
    // An unfilled mask would hide pixels at random, so a failed fill is no mask.
    if (CoreFillBitmap(mask, CORE_PALETTE_INDEX_1) != 1) return nullptr;
  }
  // Without access the rows cannot be read, and the file would get no mask.
  if (CoreAccessBitmap(mask) != 1) return nullptr;
  return making.HandOut();
}

void InvertBytes(uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

void FreeSaveMask(ImageDescriptor* mask) {
  if (mask == nullptr) return;
  CoreReleaseBitmap(mask);
  CoreFreeBitmap(mask);
  BMP_FREE(mask);
}

bool CreateAlphaSaveMask(int32_t width, int32_t height, AlphaSaveMask* mask) {
  *mask = AlphaSaveMask{};
  if (width < 0 || height < 0) return false;
  const uint64_t rowBytes = MaskRowBytes(width);
  const uint64_t bytes = rowBytes * static_cast<uint64_t>(height);
  // Never a zero-byte block, so an empty picture still gets one.
  if (rowBytes > UINT32_MAX || bytes >= UINT32_MAX) return false;
  mask->Bits = static_cast<uint8_t*>(BMP_ALLOC(1, static_cast<uint32_t>(bytes) + 1));
  if (mask->Bits == nullptr) return false;
  CoreMemFill(mask->Bits, 0, static_cast<uint32_t>(bytes) + 1);
  mask->RowBytes = static_cast<uint32_t>(rowBytes);
  mask->Width = width;
  mask->Rows = height;
  return true;
}

void MarkAlphaSaveMaskRow(AlphaSaveMask* mask, int32_t i, const uint8_t* row) {
  if (i < 0 || i >= mask->Rows) return;
  uint8_t* bits = mask->Bits + static_cast<uint64_t>(i) * mask->RowBytes;
  for (int32_t x = 0; x < mask->Width; ++x)
    if (row[4 * static_cast<uint64_t>(x) + 3] == 0) bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (0x80 >> (x % 8)));
}

int32_t WriteAlphaSaveMaskRows(CoreStream stream, const AlphaSaveMask* mask) {
  // The rows lie in file order in one block whose size CreateAlphaSaveMask
  // kept below 2^32.
  const uint32_t bytes = mask->RowBytes * static_cast<uint32_t>(mask->Rows);
  return WriteWhole(stream, mask->Bits, bytes) ? FLT_SUCCESS : FLT_ERR_WRITE;
}

void FreeAlphaSaveMask(AlphaSaveMask* mask) {
  if (mask->Bits != nullptr) BMP_FREE(mask->Bits);
  *mask = AlphaSaveMask{};
}

int32_t WriteSaveMaskRows(CoreStream stream, ImageDescriptor* mask, const ImageDescriptor* source,
                          uint8_t* rowBuffer, uint32_t rowBytes) {
  for (int32_t i = 0; i < source->Height; ++i) {
    // A mask row we cannot read would leave image bytes where the mask goes.
    if (CoreGetRow(mask, rowBuffer, StoredRowSource(source, i), rowBytes) != 1)
      return FLT_ERR_NO_MEMORY;
    InvertBytes(rowBuffer, static_cast<int32_t>(rowBytes));
    if (!WriteWhole(stream, rowBuffer, rowBytes)) return FLT_ERR_WRITE;
  }
  return FLT_SUCCESS;
}
