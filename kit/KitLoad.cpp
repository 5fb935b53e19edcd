// Describing and loading: the module's information query with the kit's PNG
// callback, then a target bitmap prepared from the description, filled row
// by row by the module, and handed to the caller as RGBA or indices.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "KitHeaders.h"
#include "KitInternal.h"
#include "KitRequests.h"
#include "PngChunks.h"
#include "bmpkit_png.h"

using namespace bmpkit;

namespace {

// The module reads the stream in blocks of this size.
constexpr int32_t kReadBufferSize = 256 * 1024;

std::string PagesText(int32_t count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

std::string OutOfRange(int32_t page, const std::string& what) {
  return "page " + std::to_string(page) + " is out of range: " + what;
}


// The module's description of a page of the file; FLT_ERR_OPEN when it cannot be opened.
int32_t Describe(KitFile* file, LoadOptions* options, FileInfoRecord* info) {
  // The query reads headers only: a small stream buffer is enough.
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream == -1) return FLT_ERR_OPEN;
  ClearPngError();
  // Every layout the module reads, each pixel exactly.
  options->Flags |= kAskedLayouts;
  InfoRequest request{};
  request.Stream = stream;
  request.FileInfo = info;
  request.Options = options;
  request.PngInfoCallback = bmpkit_png_info_callback;
  int32_t result = CurrentModule().info(&request);
  CoreCloseStream(stream);
  return result;
}

// A refusal of the module's (FLT_ERR_FORMAT, FLT_FAILURE) with the feature
// its own rules refuse, in words, and its kind; other codes keep their words.
int32_t ExplainedFailure(KitFile* file, int32_t page, int32_t rc, const std::string& reason) {
  const int32_t code = KitCode(rc);
  if (rc != FLT_ERR_FORMAT && rc != FLT_FAILURE) return Fail(code, reason);
  PageHeaders headers;
  Refusal refusal;
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream != -1) {
    if (ReadPageHeaders(stream, page, kAskedLayouts, &headers))
      refusal = ExplainRefusal(stream, &headers, kAskedLayouts);
    CoreCloseStream(stream);
  }
  if (refusal.Feature.empty()) {
    const bool known = headers.Icon || headers.Bitmap || headers.PngFile;
    return FailNoting(code, reason, known ? BMPKIT_KIND_DAMAGED : BMPKIT_KIND_UNRECOGNISED, "");
  }
  return FailNoting(code,
                    std::string(bmpkit_result_text(rc)) + ": " + refusal.Feature + " (code " +
                        std::to_string(rc) + ")",
                    refusal.Kind, refusal.Feature);
}

int32_t DescribeFailure(KitFile* file, int32_t page, int32_t rc) {
  if (rc == FLT_ERR_OPEN) {
    // The system's reason, as far as the name tells it.
    struct stat status;
    const char* path = ImgFilePath(file->Opened());
    const int error = path[0] != '\0' && stat(path, &status) != 0 ? errno : 0;
    return FailNoting(FLT_ERR_OPEN, std::string("cannot open the file") + (error != 0 ? ": " + std::string(strerror(error)) : ""),
                      BMPKIT_KIND_IO, "", error);
  }
  return ExplainedFailure(file, page, rc, CodeLine(rc));
}

int32_t LoadFailure(KitFile* file, int32_t page, int32_t rc) {
  // The module passes up our decoder's code; its reason says more.
  const char* png = bmpkit_png_last_error();
  if (png[0] != '\0')
    return FailNoting(KitCode(rc), std::string("the PNG page does not decode: ") + png + ": " + CodeLine(rc),
                      BMPKIT_KIND_DAMAGED, "");
  return ExplainedFailure(file, page, rc, CodeLine(rc));
}

void CopyCompression(const FltChar16* from, char* to, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && i < 20 && from[i] != 0; ++i)
    to[i] = from[i] < 0x80 ? static_cast<char>(from[i]) : '?';
  to[i] = '\0';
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

uint8_t Widen5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Rows of 1 to 8 bits through a palette of packed RGBA, 16 bits as 5-5-5,
// 24 and 32 bits as blue, green, red (alpha 255): one row into RGBA.
// The palette entries a loaded bitmap's descriptor holds (0 to 256).
int32_t PaletteCount(const ImageDescriptor* image) {
  return image->Palette ? std::min<int32_t>(std::max<int32_t>(image->ColorCount, 0), 256) : 0;
}

struct RowConverter {
  int32_t Bits = 0;
  int32_t Width = 0;
  bool KeepAlpha = false;  // 32 bits: the fourth byte is alpha (a PNG's rows)
  uint32_t Colors[256];  // red, green, blue, alpha in memory order

  // The palette as it stands in the descriptor; an index beyond it shows black.
  void Prepare(const ImageDescriptor* image) {
    Bits = image->BitsPerPixel;
    Width = image->Width;
    const int32_t count = PaletteCount(image);
    for (int32_t i = 0; i < 256; ++i) {
      uint8_t rgba[4] = {0, 0, 0, 255};
      if (i < count) {
        rgba[0] = image->Palette[4 * i + 2];
        rgba[1] = image->Palette[4 * i + 1];
        rgba[2] = image->Palette[4 * i];
      }
      memcpy(&Colors[i], rgba, 4);
    }
  }

  void ToRgba(const uint8_t* row, uint8_t* out) const {
    const int32_t width = Width;
    switch (Bits) {
      case 8:
        for (int32_t x = 0; x < width; ++x) memcpy(out + 4 * x, &Colors[row[x]], 4);
        break;
      case 1:
      case 2:
      case 4:
        for (int32_t x = 0; x < width; ++x) memcpy(out + 4 * x, &Colors[IndexAt(row, x)], 4);
        break;
      case 16:
        for (int32_t x = 0; x < width; ++x, out += 4) {
          const uint32_t v = GetU16(row + 2 * x);
          out[0] = Widen5((v >> 10) & 31u);
          out[1] = Widen5((v >> 5) & 31u);
          out[2] = Widen5(v & 31u);
          out[3] = 255;
        }
        break;
      case 24:
        Bgr24ToRgba(row, static_cast<size_t>(width), out);
        break;
      case 32:
        Bgra32ToRgba(row, static_cast<size_t>(width), KeepAlpha, out);
        break;
    }
  }

  // One row into packed RGB: 24-bit rows directly, others through scratch
  // (4 x width bytes) as RGBA.
  void ToRgb(const uint8_t* row, uint8_t* out, uint8_t* scratch) const {
    if (Bits != 24) {
      ToRgba(row, scratch);
      RgbaToRgb(scratch, static_cast<size_t>(Width), out);
      return;
    }
    SwapRedBlue24(row, static_cast<size_t>(Width), out);
  }

  void ToIndices(const uint8_t* row, uint8_t* out) const {
    if (Bits == 8) {
      memcpy(out, row, static_cast<size_t>(Width));
      return;
    }
    for (int32_t x = 0; x < Width; ++x) out[x] = static_cast<uint8_t>(IndexAt(row, x));
  }

  // Pixel x of a row of 1, 2 or 4 bits, the first pixel in the highest bits.
  uint32_t IndexAt(const uint8_t* row, int32_t x) const {
    const uint32_t bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(Bits);
    return (row[bit >> 3] >> (8u - Bits - (bit & 7u))) & ((1u << Bits) - 1u);
  }
};

struct LineContext {
  TargetBitmap* Target;
  bool PngRows = false;  // the rows are a PNG page's 32-bit BGRA rows
  bool Failed = false;
  // Set for pages without a mask: each row goes straight into the caller's
  // pixels, and the target bitmap's storage is never touched.
  BmpkitImage* Direct = nullptr;
  bool Prepared = false;
  RowConverter Converter;
  std::vector<uint8_t> Delivered;  // per storage row, direct delivery only
  bool IndicesOptional = false;    // BMPKIT_LOAD_KEEP_INDICES: RGBA when there are none
  bool Rgb = false;                // BMPKIT_LOAD_RGB: colour pixels are packed RGB
  std::vector<uint8_t> Scratch;    // one RGBA row on its way to RGB

  size_t ColourBytes() const { return Rgb ? 3 : 4; }

  // A storage row into the caller's pixels, at picture row y.
  void Put(const uint8_t* row, size_t y) {
    BmpkitImage* out = Direct;
    const size_t width = static_cast<size_t>(out->width);
    if (out->indexed) {
      Converter.ToIndices(row, out->pixels + y * width);
    } else if (Rgb) {
      if (Scratch.empty()) Scratch.resize(width * 4);
      Converter.ToRgb(row, out->pixels + y * width * 3, Scratch.data());
    } else {
      Converter.ToRgba(row, out->pixels + y * width * 4);
    }
  }
};

// The module flags its record before the PNG decoder runs; from then on the
// rows are the decoder's 32-bit BGRA rows, so the target is remade at 32
// bits. The module never writes the target's size or depth, so we may.
bool SwitchToPngRows(LineContext* context, ImageDescriptor* image) {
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

// Storage row of picture row y (top first), or the reverse.
int32_t StorageRow(const ImageDescriptor* image, int32_t y) {
  return image->ViewPerspective == VIEW_BOTTOM_LEFT ? image->Height - 1 - y : y;
}

bool AllocatePixels(BmpkitImage* image, int32_t width, int32_t height, size_t perPixel) {
  image->width = width;
  image->height = height;
  image->pixels = AllocatePixelBlock(static_cast<size_t>(width) * static_cast<size_t>(height) * perPixel);
  return image->pixels != nullptr;
}

// Places each row: converted into the caller's pixels, or at the storage
// row of its delivery (the file's own order) for pages whose mask is applied
// to the bitmap afterwards. Either is the kit's only copy of a row.
int32_t FLT_CALL PlaceRow(FileInfoRecord* fileInfo, ImageDescriptor* image, uint8_t* row,
                          uint32_t, int32_t rowIndex, int32_t, FltHostValue data) {
  LineContext* context = reinterpret_cast<LineContext*>(data);
  if (!context->PngRows && (fileInfo->Flags & FILE_INFO_PNG_LOAD_FLAGS) != 0) {
    if (!SwitchToPngRows(context, image)) {
      context->Failed = true;
      return FLT_ERR_NO_MEMORY;
    }
    if (context->Direct != nullptr) {
      // PNG data in a bitmap: its rows keep their alpha, and have no palette.
      BmpkitImage* out = context->Direct;
      if (out->indexed && !context->IndicesOptional) return FLT_ERR_BITS_PER_PIXEL;
      if (out->indexed) {
        // Indices where the bitmap has them: PNG rows have none, so RGBA.
        free(out->pixels);
        out->indexed = 0;
        if (!AllocatePixels(out, out->width, out->height, context->ColourBytes())) {
          context->Failed = true;
          return FLT_ERR_NO_MEMORY;
        }
      }
      context->Converter.Prepare(image);
      context->Converter.KeepAlpha = true;
      context->Prepared = true;
    }
  }
  // A decoded PNG page taller than its description: rows past the target are dropped.
  if (rowIndex < 0 || rowIndex >= image->Height) return FLT_SUCCESS;
  if (context->Direct != nullptr) {
    // The palette is the descriptor's before the first row arrives.
    if (!context->Prepared) {
      context->Converter.Prepare(image);
      context->Prepared = true;
    }
    context->Delivered[static_cast<size_t>(rowIndex)] = 1;
    context->Put(row, static_cast<size_t>(StorageRow(image, rowIndex)));
    return FLT_SUCCESS;
  }
  uint8_t* destination = ImgBitmapRow(image, rowIndex);
  if (!destination) {
    context->Failed = true;
    return FLT_ERR_INVALID_PARAMETER;
  }
  memcpy(destination, row, static_cast<size_t>(image->BytesPerLine));
  return FLT_SUCCESS;
}

// Rows the module did not deliver read as rows of zeros, as in a bitmap:
// the caller never sees memory nothing wrote.
void FillUndelivered(LineContext* context, const ImageDescriptor* image) {
  BmpkitImage* out = context->Direct;
  if (!context->Prepared) context->Converter.Prepare(image);
  std::vector<uint8_t> zeros;
  for (size_t r = 0; r < context->Delivered.size(); ++r) {
    if (context->Delivered[r]) continue;
    if (zeros.empty()) zeros.assign(static_cast<size_t>(out->width) * 4 + 4, 0);
    context->Put(zeros.data(), static_cast<size_t>(StorageRow(image, static_cast<int32_t>(r))));
  }
}

// The loaded bitmap of an icon page, or of a bitmap whose 32-bit rows carry
// alpha (the module said so), as RGBA, top row first. True when the alpha
// came from the pixels.
bool ConvertToRgba(ImageDescriptor* image, bool pngRows, bool alpha, uint8_t* out) {
  const int32_t width = image->Width, height = image->Height, bits = image->BitsPerPixel;
  RowConverter converter;
  converter.Prepare(image);

  // A 32-bit icon page carries alpha unless every fourth byte is 0, in which
  // case the AND mask says what is transparent; a bitmap's alpha that is 0
  // everywhere is a writer's unset channel, shown opaque.
  bool alphaFromPixels = pngRows;
  if (alpha && bits == 32 && !pngRows) {
    for (int32_t s = 0; s < height && !alphaFromPixels; ++s)
      alphaFromPixels = HasAlphaByte(ImgBitmapRow(image, s), static_cast<size_t>(width));
  }
  // Only 32-bit rows take their alpha from the pixels.
  converter.KeepAlpha = alphaFromPixels;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t s = StorageRow(image, y);
    const uint8_t* row = ImgBitmapRow(image, s);
    uint8_t* dest = out + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u;
    converter.ToRgba(row, dest);
    if (alphaFromPixels) continue;
    const uint8_t* transparency = ImgTransparencyRow(image, s);
    if (transparency == nullptr) continue;
    for (int32_t x = 0; x < width; ++x)
      if (transparency[x]) dest[4 * x + 3] = 0;
  }
  return alphaFromPixels;
}

// The palette of the loaded bitmap (1 to 8 bits) as RGBA entries.
void CopyPalette(const ImageDescriptor* image, BmpkitImage* out) {
  out->palette_count = PaletteCount(image);
  for (int32_t i = 0; i < out->palette_count; ++i) {
    const uint8_t* entry = image->Palette + 4 * i;
    out->palette[4 * i] = entry[2];
    out->palette[4 * i + 1] = entry[1];
    out->palette[4 * i + 2] = entry[0];
    out->palette[4 * i + 3] = 255;
  }
}

// The loaded bitmap of an icon page of 1 to 8 bits as indices, top row
// first, and its AND mask as the hidden plane (none when no mask was applied).
bool ConvertToIndices(ImageDescriptor* image, BmpkitImage* out) {
  const int32_t width = image->Width, height = image->Height;
  RowConverter converter;
  converter.Prepare(image);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t s = StorageRow(image, y);
    converter.ToIndices(ImgBitmapRow(image, s), out->pixels + static_cast<size_t>(y) * width);
    const uint8_t* transparency = ImgTransparencyRow(image, s);
    if (transparency == nullptr) continue;
    if (out->hidden == nullptr) {
      out->hidden = static_cast<uint8_t*>(calloc(static_cast<size_t>(width) * height + 1, 1));
      if (out->hidden == nullptr) return false;
    }
    memcpy(out->hidden + static_cast<size_t>(y) * width, transparency, static_cast<size_t>(width));
  }
  return true;
}

int32_t CheckSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    // Said as the module's geometry rule says it.
    InfoHeader described;
    described.Width = static_cast<int32_t>(width);
    described.Height = static_cast<int32_t>(height);
    RefusedFeature why = RefusedFeature::None;
    CheckGeometry(described, &why);
    return FailNoting(BMPKIT_ERR_NO_SIZE, "the file gives no usable image size (" +
                                              std::to_string(width) + " x " + std::to_string(height) + ")",
                      BMPKIT_KIND_DAMAGED, RefusedFeatureWords(why, described));
  }
  const std::string refusal =
      PictureLimitRefusal(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (!refusal.empty()) return Fail(BMPKIT_ERR_TOO_LARGE, refusal);
  return FLT_SUCCESS;
}


int32_t LoadPngFile(const BmpkitSource* source, int32_t page, uint32_t flags, BmpkitImage* out) {
  if (page > 1) return Fail(FLT_ERR_PAGE_RANGE, OutOfRange(page, "the file has 1 page"));
  if (flags & BMPKIT_LOAD_INDEXED)
    return Fail(BMPKIT_ERR_INDEXED, "a PNG file is loaded as RGBA only");
  std::vector<uint8_t> bytes;
  std::string reason;
  int systemError = 0;
  if (!ReadSourceBytes(source, static_cast<size_t>(BMPKIT_MAX_BYTES), &bytes, &reason, &systemError))
    return SourceFailure(source, reason, systemError);
  Picture picture;
  int32_t code = BMPKIT_ERR_PNG;
  // Decoded straight into the caller's pixels.
  const PixelAllocator intoImage = [](size_t size, void* image) -> uint8_t* {
    BmpkitImage* target = static_cast<BmpkitImage*>(image);
    target->pixels = AllocatePixelBlock(size);
    return target->pixels;
  };
  // A picture over the limit decodes fine: it is refused as any other is.
  // The file's bytes are ours: its image data chunks may be joined in them.
  bool packedRgb = false;
  if (!DecodePngInto(bytes.data(), bytes.size(), intoImage, out, &picture, &reason, &code,
                     (flags & BMPKIT_LOAD_RGB) != 0 ? &packedRgb : nullptr, bytes.data())) {
    if (code == FLT_ERR_NO_MEMORY) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
    if (code == BMPKIT_ERR_TOO_LARGE) return FailNoting(code, reason, BMPKIT_KIND_TOO_LARGE, "");
    // What is wrong with the data, as the decoder says it.
    return FailNoting(code, "the PNG file does not decode: " + reason, BMPKIT_KIND_DAMAGED, reason);
  }
  out->width = picture.Width;
  out->height = picture.Height;
  if ((flags & BMPKIT_LOAD_RGB) != 0 && !packedRgb)
    RgbaToRgb(out->pixels, static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height), out->pixels);
  out->x_resolution = picture.XResolution;
  out->y_resolution = picture.YResolution;
  out->bits_per_pixel = picture.SourceBits;
  return Succeed();
}

// What one load of a page works with: the page's description (or the
// caller's, for headerless data), the bitmap it is loaded into and how its
// rows reach the caller.
struct PageLoad {
  uint32_t Flags = 0;
  const BmpkitRaw* Raw = nullptr;
  int32_t Page = 1;
  FileInfoRecord Info{};
  LoadOptions Options{};
  uint32_t Described = 0;      // the description's flags (none for headerless data)
  int32_t Width = 0, Height = 0, Bits = 0, View = VIEW_BOTTOM_LEFT;
  bool StrictlyIndexed = false;
  bool Indexed = false;
  bool IsIcon = false;
  bool WithAlpha = false;
  bool Direct = false;         // rows go straight into the caller's pixels
  // A bitmap's 32-bit rows with alpha go straight there too, their alpha
  // kept; the rule for alpha that is 0 everywhere is applied afterwards.
  bool AlphaAfter = false;
  TargetBitmap Target;
  LineContext Context;
};

// The page as the caller describes headerless data.
int32_t PlanRawPage(PageLoad* load) {
  const BmpkitRaw* raw = load->Raw;
  if (load->Page > 1) return Fail(FLT_ERR_PAGE_RANGE, OutOfRange(load->Page, "headerless data has 1 page"));
  load->Info.Format = raw->format;
  load->Info.Width = load->Width = raw->width;
  load->Info.Height = load->Height = raw->height;
  load->Info.BitsPerPixel = load->Bits = raw->bits_per_pixel;
  load->View = raw->top_down ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  load->Info.ViewPerspective = load->View;
  return FLT_SUCCESS;
}

// The page as the module describes it, and the depth its rows come in.
int32_t PlanDescribedPage(KitFile* file, PageLoad* load) {
  FileInfoRecord& info = load->Info;
  const int32_t rc = Describe(file, &load->Options, &info);
  if (rc != FLT_SUCCESS) return DescribeFailure(file, load->Options.PageNumber, rc);
  const int32_t pages = IsIconFormat(info.Format) ? info.TotalPages : 1;
  if (load->Page > pages)
    return Fail(FLT_ERR_PAGE_RANGE, OutOfRange(load->Page, "the file has " + PagesText(pages)));
  load->Width = info.Width;
  load->Height = info.Height;
  load->Bits = info.BitsPerPixel;
  load->View = info.ViewPerspective == VIEW_TOP_LEFT ? VIEW_TOP_LEFT : VIEW_BOTTOM_LEFT;
  // A PNG page whose depth the description leaves open is decoded to 32 bits anyway.
  if ((info.Format == FMT_ICO_PNG || info.Format == FMT_CUR) && !HasRowLayout(load->Bits)) load->Bits = 32;
  // The description says in which depth the rows come.
  if ((info.Flags & FILE_INFO_ROWS_BGRA) != 0) load->Bits = 32;
  if ((info.Flags & FILE_INFO_ROWS_4BIT) != 0) load->Bits = 4;
  load->Described = info.Flags;
  return FLT_SUCCESS;
}

// Refuses what the kit cannot hold, and settles indices or colours.
int32_t CheckPage(PageLoad* load) {
  const int32_t sized = CheckSize(load->Width, load->Height);
  if (sized != FLT_SUCCESS) return sized;
  if (!HasRowLayout(load->Bits)) return FailWithCode(FLT_ERR_BITS_PER_PIXEL);
  load->IsIcon = !load->Raw && IsIconFormat(load->Info.Format);
  // Indices where a bitmap has them, for a caller that takes either.
  if (!load->StrictlyIndexed && (load->Flags & BMPKIT_LOAD_KEEP_INDICES) != 0)
    load->Indexed = load->Bits <= 8 && !load->IsIcon;
  if (load->Indexed && load->Bits > 8)
    return Fail(BMPKIT_ERR_INDEXED, "the page has " + std::to_string(load->Bits) + " bits per pixel: no palette");
  // Pages without a mask or alpha go straight into the caller's pixels.
  load->WithAlpha = load->IsIcon || (load->Described & FILE_INFO_ALPHA) != 0;
  // (Packed RGB drops the alpha, so those rows go through the bitmap, where
  // the alpha is still seen for the load's facts.)
  const bool alphaRows = load->WithAlpha && load->Bits == 32;
  load->AlphaAfter = !load->IsIcon && alphaRows && (load->Flags & BMPKIT_LOAD_RGB) == 0;
  load->Direct = !load->IsIcon && (!alphaRows || load->AlphaAfter);
  return FLT_SUCCESS;
}

int32_t PrepareTarget(PageLoad* load) {
  const int32_t width = load->Width, height = load->Height, bits = load->Bits;
  if (!load->Target.Create(width, height, bits, load->View))
    return Fail(FLT_ERR_NO_MEMORY, "cannot make a " + std::to_string(width) + " x " +
                                       std::to_string(height) + " bitmap of " +
                                       std::to_string(bits) + " bits");
  ImageDescriptor& image = load->Target.Image;
  image.ViewPerspective = load->View;
  image.Order = load->Info.Order;
  image.XResolution = 0;
  image.YResolution = 0;
  // The module sets this many palette entries on a headerless load.
  image.ColorCount = bits <= 8 ? (1 << bits) : 0;
  load->Context.Target = &load->Target;
  return FLT_SUCCESS;
}

// The caller's pixels, for a page whose rows go straight there.
int32_t PrepareDirect(PageLoad* load, BmpkitImage* out) {
  if (!load->Direct) return FLT_SUCCESS;
  LineContext& context = load->Context;
  context.Rgb = (load->Flags & BMPKIT_LOAD_RGB) != 0;
  if (!AllocatePixels(out, load->Width, load->Height, load->Indexed ? 1 : context.ColourBytes()))
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  out->indexed = load->Indexed ? 1 : 0;
  context.Direct = out;
  context.Delivered.assign(static_cast<size_t>(load->Height), 0);
  context.IndicesOptional = !load->StrictlyIndexed;
  context.Converter.KeepAlpha = load->AlphaAfter;
  return FLT_SUCCESS;
}

// The alpha of RGBA pixels that are 0 everywhere is a writer's unset
// channel, shown opaque (as ConvertToRgba does for a bitmap): true when
// the pixels keep their alpha.
bool SettleAlpha(BmpkitImage* out) {
  const size_t pixels = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
  if (HasAlphaByte(out->pixels, pixels)) return true;
  for (size_t i = 0; i < pixels; ++i) out->pixels[4 * i + 3] = 255;
  return false;
}

// What the caller says of headerless data: its offset, palette and masks.
void TakeRawRequest(const BmpkitRaw* raw, LoadRequest* request) {
  request->UseRawOffset = raw->use_offset ? 1 : 0;
  request->RawOffset = raw->offset;
  if (raw->palette_count > 0) {
    request->RawFlags |= RAW_PALETTE_GIVEN;
    size_t bytes = 4 * static_cast<size_t>(std::min<int32_t>(raw->palette_count, 256));
    memcpy(request->RawPalette, raw->palette, bytes);
  }
  if (raw->masks_given) {
    request->RawFlags |= RAW_MASKS_GIVEN;
    memcpy(request->BitfieldMasks, raw->masks, sizeof request->BitfieldMasks);
  }
}

// The module's options for the caller's choice about rows the file lacks.
uint32_t ShortRowOptions(uint32_t flags) {
  uint32_t options = 0;
  if (flags & (BMPKIT_LOAD_ROWS_WHOLE | BMPKIT_LOAD_ROWS_PARTIAL)) options |= LOAD_REPORT_SHORT_ROWS;
  if ((flags & BMPKIT_LOAD_ROWS_PARTIAL) && !(flags & BMPKIT_LOAD_ROWS_WHOLE))
    options |= LOAD_TOLERATE_SHORT_READ;
  return options;
}

// The module's load, each row placed by PlaceRow.
int32_t RunModuleLoad(KitFile* file, PageLoad* load) {
  LoadRequest request{};
  request.FileHandle = file->Handle();
  request.Image = &load->Target.Image;
  request.LineCallback = PlaceRow;
  request.LineCallbackData = reinterpret_cast<FltHostValue>(&load->Context);
  request.ReadBufferSize = kReadBufferSize;
  request.FileInfo = &load->Info;
  request.Options = &load->Options;
  request.PngLoadCallback = bmpkit_png_load_callback;
  if (load->Raw) TakeRawRequest(load->Raw, &request);
  load->Options.Flags |= ShortRowOptions(load->Flags);
  // The module flags this record when a PNG page's rows are on their way.
  load->Info.Flags = 0;
  ClearPngError();
  const int32_t rc = CurrentModule().load(&request);
  if (load->StrictlyIndexed && load->Context.PngRows)
    return Fail(BMPKIT_ERR_INDEXED, "PNG data (a PNG page, or a PNG in a bitmap) is loaded as RGBA only");
  if (rc == FLT_SUCCESS && (load->Flags & BMPKIT_LOAD_ROWS_WHOLE) != 0 &&
      (load->Info.Flags & FILE_INFO_ROWS_MISSING) != 0)
    return Fail(FLT_ERR_READ, "the file is cut short: rows of the picture are missing");
  if (rc == FLT_SUCCESS) return FLT_SUCCESS;
  if (load->Context.Failed) return Fail(FLT_ERR_NO_MEMORY, "the host could not store the decoded rows");
  return LoadFailure(file, load->Options.PageNumber, rc);
}

// The loaded bitmap of a page with a mask or alpha into the caller's pixels.
int32_t ConvertLoaded(PageLoad* load, BmpkitImage* out, bool* alphaFromPixels) {
  const bool indexed = load->Indexed;
  if (!AllocatePixels(out, load->Width, load->Height, indexed ? 1 : 4))
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  out->indexed = indexed ? 1 : 0;
  if (indexed) {
    if (!ConvertToIndices(&load->Target.Image, out)) return Fail(FLT_ERR_NO_MEMORY, "out of memory");
    return FLT_SUCCESS;
  }
  *alphaFromPixels = ConvertToRgba(&load->Target.Image, load->Context.PngRows, load->WithAlpha, out->pixels);
  if ((load->Flags & BMPKIT_LOAD_RGB) != 0)
    RgbaToRgb(out->pixels, static_cast<size_t>(load->Width) * static_cast<size_t>(load->Height), out->pixels);
  return FLT_SUCCESS;
}

// Palette, resolution and the depth that keeps the page.
void FinishImage(PageLoad* load, BmpkitImage* out) {
  const ImageDescriptor& image = load->Target.Image;
  if (out->indexed) CopyPalette(&image, out);
  out->x_resolution = image.XResolution > 0 ? image.XResolution : 0;
  out->y_resolution = image.YResolution > 0 ? image.YResolution : 0;
  // Exact 32-bit rows of a file without alpha keep the file's depth for saves.
  const uint32_t described = load->Described;
  const bool widened = (described & FILE_INFO_ROWS_BGRA) != 0 && (described & FILE_INFO_ALPHA) == 0;
  out->bits_per_pixel = load->Context.PngRows ? 32 : widened ? load->Info.BitsPerPixel : load->Bits;
}

}  // namespace

namespace bmpkit {

int32_t DescribePageOf(KitFile* file, int32_t page, FileInfoRecord* record) {
  *record = FileInfoRecord{};
  record->StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = page > 0 ? page : 1;
  const int32_t rc = Describe(file, &options, record);
  if (rc != FLT_SUCCESS) return DescribeFailure(file, options.PageNumber, rc);
  return FLT_SUCCESS;
}

int32_t LoadPage(const BmpkitSource* source, int32_t page, uint32_t flags, const BmpkitRaw* raw,
                 BmpkitImage* out, LoadFacts* facts) {
  std::string reason;
  // The first bytes tell a PNG file, which the kit decodes itself (and a
  // file that cannot be read at all says why).
  std::vector<uint8_t> head;
  int systemError = 0;
  if (!ReadSourceBytes(source, 8, &head, &reason, &systemError))
    return SourceFailure(source, reason, systemError);
  if (!raw && StartsWithPngSignature(head.data(), head.size()))
    return LoadPngFile(source, page, flags, out);
  KitFile file;
  if (!PrepareFile(source, &file, &reason)) return SourceFailure(source, reason);

  PageLoad load;
  load.Flags = flags;
  load.Raw = raw;
  load.Page = page;
  load.Info.StructSize = FILE_INFO_SIZE;
  load.Options.PageNumber = page > 0 ? page : 1;
  load.StrictlyIndexed = (flags & BMPKIT_LOAD_INDEXED) != 0;
  load.Indexed = load.StrictlyIndexed;
  int32_t rc = raw ? PlanRawPage(&load) : PlanDescribedPage(&file, &load);
  if (rc == FLT_SUCCESS) rc = CheckPage(&load);
  if (rc == FLT_SUCCESS) rc = PrepareTarget(&load);
  if (rc == FLT_SUCCESS) rc = PrepareDirect(&load, out);
  if (rc == FLT_SUCCESS) rc = RunModuleLoad(&file, &load);
  bool alphaFromPixels = load.Context.PngRows;
  if (rc == FLT_SUCCESS && !load.Direct) rc = ConvertLoaded(&load, out, &alphaFromPixels);
  if (rc != FLT_SUCCESS) return rc;
  if (load.Direct) FillUndelivered(&load.Context, &load.Target.Image);
  if (load.AlphaAfter && !load.Context.PngRows) alphaFromPixels = SettleAlpha(out);
  FinishImage(&load, out);
  if (facts != nullptr) facts->AlphaFromPixels = alphaFromPixels;
  return Succeed();
}

}  // namespace bmpkit

namespace {

// The description's own fields into the kit's record.
void TakeDescription(const FileInfoRecord& record, const LoadOptions& options, BmpkitInfo* info) {
  info->format = record.Format;
  info->width = record.Width;
  info->height = record.Height;
  info->bits_per_pixel = record.BitsPerPixel;
  CopyCompression(record.Compression, info->compression, sizeof info->compression);
  info->top_down = record.ViewPerspective == VIEW_TOP_LEFT ? 1 : 0;
  info->x_resolution = record.XResolution > 0 ? record.XResolution : 0;
  info->y_resolution = record.YResolution > 0 ? record.YResolution : 0;
  info->page = IsIconFormat(record.Format) ? options.PageNumber : 1;
  info->pages = IsIconFormat(record.Format) ? record.TotalPages : 1;
  info->png_page = strcmp(info->compression, "PNG") == 0 ? 1 : 0;
  info->image_size = record.ImageSize;
  info->view_perspective = record.ViewPerspective;
  info->order = record.Order;
  info->described_page = record.PageNumber;
  info->described_pages = record.TotalPages;
  info->described_x_resolution = record.XResolution;
  info->described_y_resolution = record.YResolution;
  info->described_flags = record.Flags;
  for (size_t i = 0; i + 1 < sizeof info->described_compression / sizeof info->described_compression[0] &&
                     record.Compression[i] != 0;
       ++i)
    info->described_compression[i] = static_cast<uint16_t>(record.Compression[i]);
}

// The alpha of PNG data inside a bitmap (compression 5), where the delivery
// plan says the load decodes it: true with *alpha set.
bool EmbeddedPngAlpha(CoreStream stream, const PageHeaders& headers, int32_t* alpha) {
  if (headers.Parse != InfoHeaderParse::Parsed) return false;
  Delivery plan;
  if (PlanDelivery(headers.Header, false, kAskedLayouts, &plan) != FLT_SUCCESS || !plan.EmbeddedPng)
    return false;
  uint32_t offset = 0, size = 0;
  if (FindEmbeddedPng(stream, headers.Header, headers.DataOffset, &offset, &size) != FLT_SUCCESS)
    return false;
  *alpha = PngPageAlpha(stream, offset, size, headers.FileLength);
  return true;
}

// What the headers say beside the description: version, directory entry,
// hotspot and, where the headers alone tell it, the alpha.
void TakeHeaderFacts(KitFile* file, const FileInfoRecord& record, BmpkitInfo* info) {
  info->hotspot_x = info->hotspot_y = -1;
  info->has_alpha = BMPKIT_ALPHA_NONE;
  CoreStream stream = CoreOpenStream(file->Handle(), STREAM_READ, 256);
  if (stream == -1) return;
  PageHeaders headers;
  if (ReadPageHeaders(stream, info->page, kAskedLayouts, &headers)) {
    info->header = HeaderVersionOf(headers);
    info->header_size = info->header != BMPKIT_HEADER_NONE ? headers.Header.Size : 0;
    if (headers.Icon && headers.HasEntry) {
      const IconDirEntry_Layout& entry = headers.Entry;
      info->page_kind = headers.Png ? BMPKIT_PAGE_PNG : BMPKIT_PAGE_CLASSIC;
      info->page_offset = GetU32(entry.ImageOffset);
      info->page_bytes = GetU32(entry.BytesInResource);
      info->entry_width = entry.Width == 0 ? 256 : entry.Width;
      info->entry_height = entry.Height == 0 ? 256 : entry.Height;
      info->entry_colors = entry.ColorCount;
      const bool cursor = headers.Type == ICON_TYPE_CURSOR;
      info->entry_bits = cursor ? 0 : GetU16(entry.BitCount);
      if (cursor && record.Format == FMT_CUR) {
        // A cursor entry holds its hotspot where an icon's holds planes and depth.
        info->hotspot_x = GetU16(entry.Planes);
        info->hotspot_y = GetU16(entry.BitCount);
      }
    }
    // A PNG page's own chunks say, not the depth its entry claims; so do
    // those of PNG data inside a bitmap, which the load decodes.
    const bool png = headers.Png || (headers.Bitmap && EmbeddedPngAlpha(stream, headers, &info->has_alpha));
    if (headers.Png)
      info->has_alpha = PngPageAlpha(stream, info->page_offset, info->page_bytes, headers.FileLength);
    // Pixels would tell the rest.
    // (A bitmap's alpha mask is delivered in 32-bit rows at 16 bits too.)
    else if (!png && ((headers.Icon && record.BitsPerPixel == 32) ||
                      (!headers.Icon && (record.Flags & FILE_INFO_ALPHA) != 0)))
      info->has_alpha = BMPKIT_ALPHA_UNKNOWN;
  }
  CoreCloseStream(stream);
  snprintf(info->kind_name, sizeof info->kind_name, "%s", bmpkit_kind_name(info->format, info->header));
}

// A PNG file, described from its header chunks by the kit's PNG code.
int32_t DescribePngFile(const BmpkitSource* source, BmpkitInfo* info) {
  std::vector<uint8_t> head;
  std::string reason;
  int systemError = 0;
  if (!ReadSourceBytes(source, 1 << 16, &head, &reason, &systemError))
    return SourceFailure(source, reason, systemError);
  FileInfoRecord record{};
  record.StructSize = FILE_INFO_SIZE;
  if (bmpkit_png_info_callback(head.data(), &record, FILE_INFO_SIZE, static_cast<uint32_t>(head.size()), 0, 0) != FLT_SUCCESS)
    return FailNoting(BMPKIT_ERR_PNG, std::string("the PNG file does not decode: ") + bmpkit_png_last_error(),
                      BMPKIT_KIND_DAMAGED, "");
  LoadOptions options{};
  options.PageNumber = 1;
  TakeDescription(record, options, info);
  info->format = FMT_PNG;
  info->page = info->pages = 1;
  info->described_page = info->described_pages = 0;
  info->png_page = 0;
  info->hotspot_x = info->hotspot_y = -1;
  info->has_alpha = record.BitsPerPixel == 32 ? BMPKIT_ALPHA_REAL : BMPKIT_ALPHA_NONE;
  snprintf(info->kind_name, sizeof info->kind_name, "%s", bmpkit_kind_name(FMT_PNG, BMPKIT_HEADER_NONE));
  return Succeed();
}

int32_t DescribeSource(const BmpkitSource* source, int32_t page, bool pngFiles, BmpkitInfo* info) {
  KitFile file;
  std::string reason;
  if (!PrepareFile(source, &file, &reason)) return SourceFailure(source, reason);
  FileInfoRecord record{};
  record.StructSize = FILE_INFO_SIZE;
  LoadOptions options{};
  options.PageNumber = page > 0 ? page : 1;
  const int32_t rc = Describe(&file, &options, &record);
  if (rc == FLT_ERR_FORMAT && pngFiles) {
    std::vector<uint8_t> head;
    if (ReadSourceBytes(source, 8, &head, &reason) && StartsWithPngSignature(head.data(), head.size()))
      return DescribePngFile(source, info);
  }
  if (rc != FLT_SUCCESS) return DescribeFailure(&file, options.PageNumber, rc);
  TakeDescription(record, options, info);
  TakeHeaderFacts(&file, record, info);
  return Succeed();
}

}  // namespace

extern "C" {

BMPKIT_API int32_t bmpkit_info(const BmpkitSource* source, int32_t page, BmpkitInfo* info) {
  if (info == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the description");
  memset(info, 0, sizeof *info);
  try {
    CallSource call;
    const int32_t opened = call.Open(source);
    if (opened != FLT_SUCCESS) return opened;
    return DescribeSource(call.Get(), page, false, info);
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

BMPKIT_API int32_t bmpkit_describe_page(const BmpkitSource* source, int32_t page,
                                        BmpkitInfo* info) {
  if (info == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no record for the description");
  memset(info, 0, sizeof *info);
  try {
    CallSource call;
    int32_t rc = call.Open(source);
    if (rc != FLT_SUCCESS) return rc;
    source = call.Get();
    rc = DescribeSource(source, page, true, info);
    if (rc != FLT_SUCCESS || info->has_alpha != BMPKIT_ALPHA_UNKNOWN) return rc;
    // The load's own rule decides whether the pixels carry alpha.
    BmpkitImage image{};
    LoadFacts facts;
    rc = LoadPage(source, info->page, 0, nullptr, &image, &facts);
    bmpkit_image_free(&image);
    if (rc != FLT_SUCCESS) return rc;
    info->has_alpha = facts.AlphaFromPixels ? BMPKIT_ALPHA_REAL : BMPKIT_ALPHA_NONE;
    return Succeed();
  } catch (const std::bad_alloc&) {
    return Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
}

BMPKIT_API int32_t bmpkit_info_file(const char* path, int32_t page, BmpkitInfo* info) {
  // A null path would be read as an empty file in memory.
  if (path == nullptr) return bmpkit_info(nullptr, page, info);
  BmpkitSource source = {path, nullptr, 0, nullptr};
  return bmpkit_info(&source, page, info);
}

BMPKIT_API void bmpkit_image_free(BmpkitImage* image) {
  if (image == nullptr) return;
  free(image->pixels);
  free(image->hidden);
  memset(image, 0, sizeof *image);
}

BMPKIT_API int32_t bmpkit_load(const BmpkitSource* source, int32_t page, uint32_t flags,
                               const BmpkitRaw* raw, BmpkitImage* image) {
  if (image == nullptr) return Fail(FLT_ERR_INVALID_PARAMETER, "no image to load into");
  memset(image, 0, sizeof *image);
  if (source == nullptr)
    return FailNoting(FLT_ERR_OPEN, "no file given", BMPKIT_KIND_BAD_REQUEST, "");
  if (CheckRawRequest(raw) != FLT_SUCCESS) return FLT_ERR_INVALID_PARAMETER;
  int32_t rc;
  try {
    CallSource call;
    rc = call.Open(source);
    if (rc == FLT_SUCCESS) rc = LoadPage(call.Get(), page, flags, raw, image, nullptr);
  } catch (const std::bad_alloc&) {
    rc = Fail(FLT_ERR_NO_MEMORY, "out of memory");
  }
  if (rc != FLT_SUCCESS) bmpkit_image_free(image);
  return rc;
}

BMPKIT_API int32_t bmpkit_load_file(const char* path, int32_t page, BmpkitImage* image) {
  if (path == nullptr) return bmpkit_load(nullptr, page, 0, nullptr, image);
  BmpkitSource source = {path, nullptr, 0, nullptr};
  return bmpkit_load(&source, page, 0, nullptr, image);
}

}  // extern "C"
