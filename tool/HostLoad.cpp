// bmptool's load side: describe the file, prepare an imgcore bitmap from the
// description, let the filter fill it row by row, and turn it into RGBA.
#include "HostLoad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Describe.h"
#include "PngCodec.h"
#include "Refusal.h"
#include "imgcore/imgcore.h"

namespace {

// The filter reads the stream in blocks of this size.
constexpr int32_t kReadBufferSize = 256 * 1024;

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

int HostError(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return LOAD_RESULT_HOST_ERROR;
}

int FilterError(std::string* error, int32_t code) {
  if (error) *error = ResultCodeLine(code);
  return code == FLT_FAILURE ? LOAD_RESULT_FAILURE : code;
}

// A refusal of the file's kind says what in its headers is refused.
int RefusalError(std::string* error, int32_t code, const std::string& path, int32_t page) {
  int result = FilterError(error, code);
  if (code != FLT_ERR_FORMAT && code != FLT_FAILURE) return result;
  const std::string reason = RefusalReason(path, page);
  if (error && !reason.empty())
    *error = std::string(ResultCodeText(code)) + ": " + reason + " (code " +
             std::to_string(code) + ")";
  return result;
}

bool IsLoadableDepth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32;
}

// Reads up to limit bytes of a file; false with a reason when it cannot be read.
bool ReadFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                   std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  bytes->clear();
  uint8_t chunk[65536];
  bool ok = true;
  while (bytes->size() < limit) {
    size_t want = std::min(sizeof chunk, limit - bytes->size());
    size_t got = std::fread(chunk, 1, want, file);
    bytes->insert(bytes->end(), chunk, chunk + got);
    if (got < want) {
      if (std::ferror(file)) {
        *error = std::string("cannot read the file: ") + std::strerror(errno);
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

// Owns the imgcore bitmap of one load.
struct TargetBitmap {
  ImageDescriptor Image{};
  bool Created = false;
  ~TargetBitmap() { Free(); }
  void Free() {
    if (Created) CoreFreeBitmap(&Image);
    Created = false;
  }
  bool Create(int32_t width, int32_t height, int32_t bits, int32_t view) {
    Free();
    if (CoreCreateBitmap(&Image, IMAGE_DESCRIPTOR_SIZE, 1, width, height, bits, 0, nullptr, view,
                         0, 0) != 1)
      return false;
    Created = true;
    return true;
  }
};

// Direct loads keep no bitmap: each row goes straight into the HostImage, as
// RGBA or (keeping indices) as one index a pixel, so the picture is held once.
// Icons, whose AND mask the core keeps beside the rows, load into a bitmap.
struct DirectRows {
  bool Enabled = false;
  bool KeepIndices = false;
  bool AlphaInRows = false;  // a PNG's 32-bit rows; a bitmap's fourth byte is not alpha
  int32_t Bits = 0;          // of the rows delivered
  HostImage* Out = nullptr;
};

struct LineContext {
  TargetBitmap* Target = nullptr;
  bool PngRows = false;     // the rows are a PNG page's 32-bit BGRA rows
  bool Failed = false;
  DirectRows Direct;
};

void PlaceDirectRow(const DirectRows& direct, const ImageDescriptor* image, const uint8_t* row,
                    int32_t rowIndex);

// The filter flags its record before the host's PNG decoder runs; from then
// on the rows are the decoder's 32-bit BGRA rows, so the target is remade at
// 32 bits. The filter never writes the target's size or depth, so we may.
bool SwitchToPngRows(LineContext* context, ImageDescriptor* image) {
  if (context->Direct.Enabled) {
    HostImage* out = context->Direct.Out;
    std::vector<uint8_t>().swap(out->Indices);
    out->Palette.clear();
    out->Rgba.assign(static_cast<size_t>(out->Width) * static_cast<size_t>(out->Height) * 4u, 0);
    context->Direct.Bits = 32;
    context->Direct.AlphaInRows = true;
    image->BitsPerPixel = 32;
    image->BytesPerLine = image->Width * 4;
    image->ColorCount = 0;
    context->PngRows = true;
    return true;
  }
  ImageDescriptor kept = *image;
  if (!context->Target->Create(kept.Width, kept.Height, 32, kept.ViewPerspective)) return false;
  image->ViewPerspective = kept.ViewPerspective;
  image->Order = kept.Order;
  image->XResolution = kept.XResolution;
  image->YResolution = kept.YResolution;
  image->ColorCount = 0;
  context->PngRows = true;
  return true;
}

// Places each row at the storage row of its delivery: the file's own order.
// The memcpy here is the host's only copy of a row.
int32_t FLT_CALL PlaceRow(FileInfoRecord* fileInfo, ImageDescriptor* image, uint8_t* row,
                          uint32_t, int32_t rowIndex, int32_t, FltHostValue data) {
  LineContext* context = reinterpret_cast<LineContext*>(data);
  if (!context->PngRows && (fileInfo->Flags & FILE_INFO_PNG_LOAD_FLAGS) != 0 &&
      !SwitchToPngRows(context, image)) {
    context->Failed = true;
    return FLT_ERR_NO_MEMORY;
  }
  // A decoded PNG page taller than its description: rows past the target are dropped.
  if (rowIndex < 0 || rowIndex >= image->Height) return FLT_SUCCESS;
  if (context->Direct.Enabled) {
    PlaceDirectRow(context->Direct, image, row, rowIndex);
    return FLT_SUCCESS;
  }
  uint8_t* destination = ImgBitmapRow(image, rowIndex);
  if (!destination) {
    context->Failed = true;
    return FLT_ERR_INVALID_PARAMETER;
  }
  std::memcpy(destination, row, static_cast<size_t>(image->BytesPerLine));
  return FLT_SUCCESS;
}

uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Index of pixel x in a packed row of 1, 2, 4 or 8 bits, most significant first.
uint32_t PackedIndex(const uint8_t* row, int32_t x, int32_t bits) {
  uint32_t bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(bits);
  uint32_t shift = 8u - static_cast<uint32_t>(bits) - (bit & 7u);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1u);
}

// One delivered row into its top-first place: RGBA, or indices kept.
void PlaceDirectRow(const DirectRows& direct, const ImageDescriptor* image, const uint8_t* row,
                    int32_t rowIndex) {
  HostImage* out = direct.Out;
  const int32_t width = out->Width;
  const int32_t y = image->ViewPerspective == VIEW_BOTTOM_LEFT ? out->Height - 1 - rowIndex : rowIndex;
  const size_t first = static_cast<size_t>(y) * static_cast<size_t>(width);
  const int32_t bits = direct.Bits;
  if (bits <= 8 && direct.KeepIndices) {
    uint8_t* dest = &out->Indices[first];
    if (bits == 8) {
      std::memcpy(dest, row, static_cast<size_t>(width));
    } else {
      for (int32_t x = 0; x < width; ++x) dest[x] = static_cast<uint8_t>(PackedIndex(row, x, bits));
    }
    return;
  }
  uint8_t* dest = &out->Rgba[first * 4u];
  const int32_t colors = image->Palette ? image->ColorCount : 0;
  for (int32_t x = 0; x < width; ++x, dest += 4) {
    dest[3] = 255;
    switch (bits) {
      case 16: {
        uint32_t v = static_cast<uint32_t>(row[x * 2]) | static_cast<uint32_t>(row[x * 2 + 1]) << 8;
        dest[0] = Widen5((v >> 10) & 31u);
        dest[1] = Widen5((v >> 5) & 31u);
        dest[2] = Widen5(v & 31u);
        break;
      }
      case 24:
        dest[0] = row[x * 3 + 2];
        dest[1] = row[x * 3 + 1];
        dest[2] = row[x * 3];
        break;
      case 32:
        dest[0] = row[x * 4 + 2];
        dest[1] = row[x * 4 + 1];
        dest[2] = row[x * 4];
        if (direct.AlphaInRows) dest[3] = row[x * 4 + 3];
        break;
      default: {
        uint32_t index = PackedIndex(row, x, bits);
        // An index beyond the palette shows black.
        dest[0] = dest[1] = dest[2] = 0;
        if (static_cast<int32_t>(index) < colors) {
          const uint8_t* entry = image->Palette + index * 4u;
          dest[0] = entry[2];
          dest[1] = entry[1];
          dest[2] = entry[0];
        }
        break;
      }
    }
  }
}

// True when some pixel of a 32-bit bitmap has a fourth byte other than 0.
bool AnyAlpha(ImageDescriptor* image) {
  for (int32_t s = 0; s < image->Height; ++s) {
    const uint8_t* row = ImgBitmapRow(image, s);
    for (int32_t x = 0; x < image->Width; ++x)
      if (row[x * 4 + 3] != 0) return true;
  }
  return false;
}

// The loaded bitmap as RGBA, top row first. alpha: the filter said the
// fourth byte of its 32-bit rows is alpha.
void ConvertToRgba(ImageDescriptor* image, bool isIcon, bool pngRows, bool alpha, HostImage* out) {
  const int32_t width = image->Width, height = image->Height, bits = image->BitsPerPixel;
  out->Width = width;
  out->Height = height;
  out->Rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u, 0);
  const bool bottomUp = image->ViewPerspective == VIEW_BOTTOM_LEFT;
  const int32_t colors = image->Palette ? image->ColorCount : 0;

  // An icon's 32-bit pixels carry alpha unless every fourth byte is 0, in
  // which case the AND mask says what is transparent; a bitmap's alpha that
  // is 0 everywhere is a writer's unset channel, shown opaque as other
  // decoders show it.
  bool alphaFromPixels = pngRows;
  if ((isIcon || alpha) && bits == 32 && !pngRows) alphaFromPixels = AnyAlpha(image);

  for (int32_t y = 0; y < height; ++y) {
    const int32_t s = bottomUp ? height - 1 - y : y;
    const uint8_t* row = ImgBitmapRow(image, s);
    const uint8_t* transparency =
        isIcon && !alphaFromPixels ? ImgTransparencyRow(image, s) : nullptr;
    uint8_t* dest = &out->Rgba[static_cast<size_t>(y) * static_cast<size_t>(width) * 4u];
    for (int32_t x = 0; x < width; ++x, dest += 4) {
      uint8_t alpha = 255;
      switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8: {
          uint32_t index = PackedIndex(row, x, bits);
          // An index beyond the palette shows black.
          if (static_cast<int32_t>(index) < colors) {
            const uint8_t* entry = image->Palette + index * 4u;
            dest[0] = entry[2];
            dest[1] = entry[1];
            dest[2] = entry[0];
          }
          break;
        }
        case 16: {
          uint32_t v = static_cast<uint32_t>(row[x * 2]) | static_cast<uint32_t>(row[x * 2 + 1]) << 8;
          dest[0] = Widen5((v >> 10) & 31u);
          dest[1] = Widen5((v >> 5) & 31u);
          dest[2] = Widen5(v & 31u);
          break;
        }
        case 24:
          dest[0] = row[x * 3 + 2];
          dest[1] = row[x * 3 + 1];
          dest[2] = row[x * 3];
          break;
        case 32:
          dest[0] = row[x * 4 + 2];
          dest[1] = row[x * 4 + 1];
          dest[2] = row[x * 4];
          if (alphaFromPixels) alpha = row[x * 4 + 3];
          break;
      }
      if (transparency && transparency[x]) alpha = 0;
      dest[3] = alpha;
    }
  }
}

bool CheckSize(int64_t width, int64_t height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "the file gives no usable image size (" + std::to_string(width) + " x " +
             std::to_string(height) + ")";
    return false;
  }
  *error = PictureLimitRefusal(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  return error->empty();
}

uint64_t gPictureLimit = kDefaultPictureLimit;

int LoadPngFile(const std::vector<uint8_t>& bytes, int32_t page, HostImage* out,
                std::string* error) {
  if (page > 1) return HostError(error, "page " + std::to_string(page) + " is out of range: the file has 1 page");
  std::string reason;
  if (!DecodePngToRgba(bytes.data(), bytes.size(), out, &reason))
    return HostError(error, "the PNG file does not decode: " + reason);
  return 0;
}

int ReadRawPalette(const std::string& path, uint8_t* palette, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadFileBytes(path, 1025, &bytes, &reason))
    return HostError(error, "palette file " + path + ": " + reason);
  if (bytes.empty() || bytes.size() > 1024 || bytes.size() % 4 != 0)
    return HostError(error, "palette file " + path +
                                ": expected 1 to 256 entries of 4 bytes (blue, green, red, "
                                "reserved), found " + std::to_string(bytes.size()) + " bytes");
  std::memcpy(palette, bytes.data(), bytes.size());
  return 0;
}


std::string PageRangeReason(int32_t page, int32_t pages, const char* what) {
  return "page " + std::to_string(page) + " is out of range: " + what + " has " +
         std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// What the load is to make: the picture's size and depth as described, and
// the file's own order of rows.
struct LoadPlan {
  int32_t Width = 0, Height = 0, Bits = 0, View = VIEW_BOTTOM_LEFT;
  int32_t FileBits = 0;      // the file's own depth
  uint32_t InfoFlags = 0;    // what the description says the load delivers
  bool PaletteGiven = false;
  uint8_t Palette[1024] = {};
};

// A PNG file (by its first bytes) is decoded by the host itself, unless the
// data is headerless. *handled says whether the load ended here (a PNG, or a
// file that cannot be read), and the return value is then the load's.
int LoadIfPng(const std::string& path, int32_t page, bool headerless, HostImage* out,
              std::string* error, bool* handled) {
  *handled = false;
  std::string reason;
  std::vector<uint8_t> head;
  if (!ReadFileBytes(path, sizeof kPngSignature, &head, &reason)) {
    *handled = true;
    return HostError(error, reason);
  }
  if (headerless || head.size() != sizeof kPngSignature ||
      std::memcmp(head.data(), kPngSignature, sizeof kPngSignature) != 0)
    return 0;
  *handled = true;
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, static_cast<size_t>(kHostImageByteLimit), &bytes, &reason))
    return HostError(error, reason);
  return LoadPngFile(bytes, page, out, error);
}

// Headerless data is what the command line says it is.
int PlanRawLoad(const RawDescription& raw, int32_t page, FileInfoRecord* info, LoadPlan* plan,
                std::string* error) {
  if (page > 1) return HostError(error, PageRangeReason(page, 1, "headerless data"));
  info->Format = raw.Format;
  info->Width = plan->Width = raw.Width;
  info->Height = plan->Height = raw.Height;
  info->BitsPerPixel = plan->Bits = raw.BitsPerPixel;
  plan->View = raw.TopDown ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  info->ViewPerspective = plan->View;
  if (raw.PaletteFile.empty()) return 0;
  int rc = ReadRawPalette(raw.PaletteFile, plan->Palette, error);
  plan->PaletteGiven = rc == 0;
  return rc;
}

// A file with headers is what the filter's information query says it is.
int PlanDescribedLoad(const FilterModule& module, const std::string& path, int32_t page,
                      LoadOptions* options, FileInfoRecord* info, LoadPlan* plan,
                      std::string* error) {
  int32_t rc = DescribeFile(module, path, options, info);
  if (rc == FLT_ERR_OPEN) return HostError(error, "cannot open the file");
  if (rc != FLT_SUCCESS) return RefusalError(error, rc, path, page);
  const int32_t pages = IsIconFormat(info->Format) ? info->TotalPages : 1;
  if (page > pages) return HostError(error, PageRangeReason(page, pages, "the file"));
  plan->Width = info->Width;
  plan->Height = info->Height;
  plan->Bits = plan->FileBits = info->BitsPerPixel;
  // The description says in which depth the rows come.
  plan->InfoFlags = info->Flags;
  if ((info->Flags & FILE_INFO_ROWS_BGRA) != 0) plan->Bits = 32;
  if ((info->Flags & FILE_INFO_ROWS_4BIT) != 0) plan->Bits = 4;
  plan->View = info->ViewPerspective == VIEW_TOP_LEFT ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  // A PNG page whose depth the description leaves open is decoded to 32 bits anyway.
  if (info->Format == FMT_ICO_PNG && !IsLoadableDepth(plan->Bits)) plan->Bits = 32;
  return 0;
}

// The bitmap the filter fills, made from the plan; for a direct load only
// described (the rows go to the HostImage, which is made here).
int PrepareTarget(const LoadPlan& plan, const FileInfoRecord& info, TargetBitmap* target,
                  DirectRows* direct, std::string* error) {
  std::string reason;
  if (!CheckSize(plan.Width, plan.Height, &reason)) return HostError(error, reason);
  if (!IsLoadableDepth(plan.Bits)) return FilterError(error, FLT_ERR_BITS_PER_PIXEL);
  if (direct->Enabled) {
    HostImage* out = direct->Out;
    out->Width = plan.Width;
    out->Height = plan.Height;
    direct->Bits = plan.Bits;
    const size_t pixels = static_cast<size_t>(plan.Width) * static_cast<size_t>(plan.Height);
    direct->KeepIndices = direct->KeepIndices && plan.Bits <= 8;
    try {
      if (direct->KeepIndices) out->Indices.assign(pixels, 0);
      else out->Rgba.assign(pixels * 4u, 0);
    } catch (const std::bad_alloc&) {
      return HostError(error, "no memory for a " + std::to_string(plan.Width) + " x " +
                                  std::to_string(plan.Height) + " picture");
    }
    ImageDescriptor& d = target->Image;
    d = ImageDescriptor{};
    d.Width = plan.Width;
    d.Height = plan.Height;
    d.BitsPerPixel = plan.Bits;
    d.BytesPerLine = static_cast<int32_t>((static_cast<int64_t>(plan.Width) * plan.Bits + 31) / 32 * 4);
    d.ViewPerspective = plan.View;
    d.Order = info.Order;
    d.ColorCount = plan.Bits <= 8 ? (1 << plan.Bits) : 0;
    // The filter's palette lands in a core record of this descriptor.
    target->Created = true;
    return 0;
  }
  if (!target->Create(plan.Width, plan.Height, plan.Bits, plan.View))
    return HostError(error, "cannot make a " + std::to_string(plan.Width) + " x " +
                                std::to_string(plan.Height) + " bitmap of " +
                                std::to_string(plan.Bits) + " bits");
  target->Image.ViewPerspective = plan.View;
  target->Image.Order = info.Order;
  target->Image.XResolution = 0;
  target->Image.YResolution = 0;
  // The filter sets this many palette entries on a headerless load.
  target->Image.ColorCount = plan.Bits <= 8 ? (1 << plan.Bits) : 0;
  return 0;
}

// The filter's load into the target, rows placed by PlaceRow.
int RunFilterLoad(const FilterModule& module, const std::string& path, const RawDescription* raw,
                  const LoadPlan& plan, FileInfoRecord* info, LoadOptions* options,
                  LineContext* context, std::string* error) {
  imgcore::File file = imgcore::File::Disk(path);
  LoadRequest request{};
  request.FileHandle = ImgHandle(&file);
  request.Image = &context->Target->Image;
  request.LineCallback = PlaceRow;
  request.LineCallbackData = reinterpret_cast<FltHostValue>(context);
  request.ReadBufferSize = kReadBufferSize;
  request.FileInfo = info;
  request.Options = options;
  request.PngLoadCallback = HostPngLoadCallback;
  if (raw) {
    request.UseRawOffset = raw->UseOffset ? 1 : 0;
    request.RawOffset = raw->Offset;
    if (plan.PaletteGiven) {
      request.RawFlags |= RAW_PALETTE_GIVEN;
      std::memcpy(request.RawPalette, plan.Palette, sizeof plan.Palette);
    }
    if (raw->MasksGiven) {
      request.RawFlags |= RAW_MASKS_GIVEN;
      std::memcpy(request.BitfieldMasks, raw->Masks, sizeof request.BitfieldMasks);
    }
  }
  // The filter flags this record when a PNG page's rows are on their way.
  info->Flags = 0;
  ClearPngPageError();
  const int32_t rc = module.Load(&request);
  if (rc == FLT_SUCCESS) return 0;
  if (context->Failed) return HostError(error, "the host could not store the decoded rows");
  int result = raw ? FilterError(error, rc) : RefusalError(error, rc, path, options->PageNumber);
  // The filter passes up our decoder's code; its reason says more.
  if (!LastPngPageError().empty())
    *error = "the PNG page does not decode: " + LastPngPageError() + ": " + ResultCodeLine(rc);
  return result;
}

int LoadImage(const FilterModule& module, const std::string& path, int32_t page,
              const RawDescription* raw, bool keepIndices, HostImage* out, std::string* error) {
  if (raw && !raw->Enabled) raw = nullptr;
  *out = HostImage{};
  bool handled = false;
  int rc = LoadIfPng(path, page, raw != nullptr, out, error, &handled);
  if (handled) return rc;
  FileInfoRecord info{};
  info.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = page > 0 ? page : 1;
  LoadPlan plan;
  rc = raw ? PlanRawLoad(*raw, page, &info, &plan, error)
               : PlanDescribedLoad(module, path, page, &options, &info, &plan, error);
  TargetBitmap target;
  LineContext context;
  context.Target = &target;
  const bool icon = !raw && IsIconFormat(info.Format);
  context.Direct.Enabled = !icon;
  context.Direct.KeepIndices = keepIndices;
  context.Direct.AlphaInRows = (plan.InfoFlags & FILE_INFO_ALPHA) != 0;
  context.Direct.Out = out;
  if (rc == 0) rc = PrepareTarget(plan, info, &target, &context.Direct, error);
  if (rc == 0) rc = RunFilterLoad(module, path, raw, plan, &info, &options, &context, error);
  if (rc != 0) return rc;
  const bool alpha = (plan.InfoFlags & FILE_INFO_ALPHA) != 0;
  if (context.Direct.Enabled) {
    if (out->Indexed()) {
      // The palette as the file gives it: every entry, in its order.
      const int32_t colors = target.Image.Palette ? target.Image.ColorCount : 0;
      for (int32_t i = 0; i < colors; ++i) {
        const uint8_t* entry = target.Image.Palette + 4 * i;
        out->Palette.insert(out->Palette.end(), {entry[2], entry[1], entry[0], 255});
      }
    }
    // A bitmap's alpha that is 0 everywhere is a writer's unset channel,
    // shown opaque as other decoders show it.
    if (alpha && !context.PngRows) {
      bool any = false;
      for (size_t i = 3; i < out->Rgba.size() && !any; i += 4) any = out->Rgba[i] != 0;
      if (!any)
        for (size_t i = 3; i < out->Rgba.size(); i += 4) out->Rgba[i] = 255;
    }
  } else {
    ConvertToRgba(&target.Image, icon, context.PngRows, alpha, out);
  }
  out->XResolution = target.Image.XResolution > 0 ? target.Image.XResolution : 0;
  out->YResolution = target.Image.YResolution > 0 ? target.Image.YResolution : 0;
  // Exact 32-bit rows of a file without alpha keep the file's depth for saves.
  const bool widened = (plan.InfoFlags & FILE_INFO_ROWS_BGRA) != 0 && !alpha;
  out->SourceBits = context.PngRows ? 32 : widened ? plan.FileBits : plan.Bits;
  return 0;
}

}  // namespace

void SetPictureLimit(uint64_t pixels) { gPictureLimit = pixels; }
uint64_t PictureLimit() { return gPictureLimit; }

std::string PictureLimitRefusal(uint64_t width, uint64_t height) {
  // Both sides come from 32-bit fields: the product fits 64 bits.
  const uint64_t pixels = width * height;
  if (pixels <= gPictureLimit) return "";
  return "the picture is too large: " + std::to_string(width) + " x " + std::to_string(height) + " = " +
         std::to_string(pixels) + " pixels, more than the limit of " +
         std::to_string(gPictureLimit) + " (--max-pixels N sets another)";
}

std::string TakeMaxPixels(const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || n == 0)
    return "--max-pixels takes a number of pixels from 1, not '" + value + "'";
  SetPictureLimit(n);
  return "";
}

int LoadHostImage(const FilterModule& module, const std::string& path, int32_t page,
                  const RawDescription* raw, HostImage* out, std::string* error,
                  bool keepIndices) {
  std::string reason;
  int rc = LoadImage(module, path, page, raw, keepIndices, out, &reason);
  if (rc != 0) {
    *out = HostImage{};
    if (error) *error = path + ": " + reason;
  }
  return rc;
}
