// The values of the result and format codes are part of the host contract:
// hosts built against older headers compare against the numbers, so a code
// that changes value breaks them silently. Each value is pinned here.
#include <gtest/gtest.h>

#include "filter/bmpfilter.h"

namespace {

struct PinnedCode {
  const char* Name;
  int32_t Value;
  int32_t Pinned;
};

#define PIN(name, value) {#name, name, value}

const PinnedCode kResultCodes[] = {
    PIN(FLT_SUCCESS, 1),
    PIN(FLT_FAILURE, 0),
    PIN(FLT_ERR_NO_MEMORY, -1),
    PIN(FLT_ERR_SEEK, -4),
    PIN(FLT_ERR_WRITE, -5),
    PIN(FLT_ERR_READ, -7),
    PIN(FLT_ERR_FORMAT, -9),
    PIN(FLT_ERR_OPEN, -10),
    PIN(FLT_ERR_ICON_SIZE, -11),
    PIN(FLT_ERR_INVALID_PARAMETER, -13),
    PIN(FLT_ERR_CREATE, -14),
    PIN(FLT_ERR_BITS_PER_PIXEL, -27),
    PIN(FLT_ERR_PAGE_RANGE, -310),
    PIN(FLT_ERR_LAST_PAGE, -311),
};

const PinnedCode kFormatCodes[] = {
    PIN(FMT_BMP, 6),          PIN(FMT_OS2, 14),           PIN(FMT_OS2_2, 74),
    PIN(FMT_PNG, 75),         PIN(FMT_BMP_RLE, 84),       PIN(FMT_ICO, 91),
    PIN(FMT_CUR, 92),         PIN(FMT_RAW, 156),          PIN(FMT_RAW_RLE4, 157),
    PIN(FMT_RAW_RLE8, 158),   PIN(FMT_RAW_BITFIELDS, 159), PIN(FMT_ICO_PNG, 321),
};

#undef PIN

TEST(HostContract, ResultCodesKeepTheirValues) {
  for (const PinnedCode& code : kResultCodes) EXPECT_EQ(code.Value, code.Pinned) << code.Name;
}

TEST(HostContract, FormatCodesKeepTheirValues) {
  for (const PinnedCode& code : kFormatCodes) EXPECT_EQ(code.Value, code.Pinned) << code.Name;
}

}  // namespace
