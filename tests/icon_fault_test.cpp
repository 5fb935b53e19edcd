// Page operations with every core call failing in turn, wholly and partly:
// a failed operation leaves the file byte for byte as it was, a successful
// one leaves a sound icon file with the expected pages, and nothing stays
// alive either way.
#include <gtest/gtest.h>

#include "IconFixtures.h"
#include "support/SaveHost.h"

namespace {

// Data long enough that every shift moves several 1024-byte pieces.
std::vector<FixturePage> Pages() { return {PatternPage(700, 1), PatternPage(900, 2), PatternPage(500, 3)}; }

struct Outcome {
  int Failures = 0, Successes = 0;
};

void ExpectIntactOrDone(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                        int32_t result, size_t wantCount, Outcome& outcome) {
  if (result == FLT_SUCCESS) {
    ++outcome.Successes;
    EXPECT_TRUE(ValidIconFile(after, wantCount, ReadU16(before, 2)));
  } else {
    ++outcome.Failures;
    EXPECT_TRUE(after == before) << "result " << result << ", length " << after.size() << " of "
                                 << before.size();
  }
}

TEST(IconFaults, DeletePage) {
  const std::vector<uint8_t> before = MakeIconFile(Pages(), 2);
  for (int32_t page : {1, 2, 3}) {
    for (int32_t shortBy : {-1, 5}) {
      SCOPED_TRACE(::testing::Message() << "page " << page << ", short by " << shortBy);
      imgcore::File file;
      Outcome outcome;
      RunFaultLoop(
          [&] {
            file = MemoryFile(before);
            DeletePageRequest request{ImgHandle(&file), page};
            return fltDeletePage(&request);
          },
          [&](int32_t result, int64_t nth, bool) {
            SCOPED_TRACE(nth);
            ExpectIntactOrDone(before, file.Bytes(), result, 2, outcome);
          },
          shortBy);
      EXPECT_GT(outcome.Failures, 8);
      EXPECT_EQ(outcome.Successes, 1);
    }
  }
}

struct PageCase {
  const char* Name;
  int32_t Format, Depth;
  uint32_t OptionFlags;
  int32_t Page;
  size_t WantCount;
};

class IconPageFaults : public ::testing::TestWithParam<PageCase> {};

TEST_P(IconPageFaults, SaveIntoAnExistingFile) {
  const PageCase& c = GetParam();
  // A cursor file takes no PNG page at all.
  const std::vector<uint16_t> types =
      c.Format == FMT_ICO_PNG ? std::vector<uint16_t>{1} : std::vector<uint16_t>{1, 2};
  for (uint16_t type : types) {
    const std::vector<uint8_t> before = MakeIconFile(Pages(), type);
    for (int32_t shortBy : {-1, 7}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << ", short by " << shortBy);
      FakePng() = FakePngEncoder{};
      FakePng().Size = 1500;
      SaveHost host;
      host.DescribeSource(20, 12, c.Depth);
      Outcome outcome;
      RunFaultLoop(
          [&] {
            host.File = MemoryFile(before);
            host.Prepare(c.Format, c.Depth);
            host.Options.Flags = c.OptionFlags;
            host.Options.PageNumber = c.Page;
            host.Request.PngSaveCallback = FakePngSave;
            return fltSave(&host.Request);
          },
          [&](int32_t result, int64_t nth, bool) {
            SCOPED_TRACE(nth);
            // A file that is there but does not open for update keeps its
            // pages: it is not taken for an absent one.
            if (nth == 1) {
              EXPECT_EQ(result, FLT_ERR_CREATE);
            }
            ExpectIntactOrDone(before, host.Output(), result, c.WantCount, outcome);
          },
          shortBy);
      EXPECT_GT(outcome.Failures, 6);
      EXPECT_EQ(outcome.Successes, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, IconPageFaults,
    ::testing::Values(PageCase{"InsertClassicFirst", FMT_ICO, 4, SAVE_INSERT_PAGE, 1, 4},
                      PageCase{"InsertClassicMiddle", FMT_ICO, 24, SAVE_INSERT_PAGE, 2, 4},
                      PageCase{"AppendClassic", FMT_ICO, 8, 0, 5, 4},
                      PageCase{"ReplaceClassic", FMT_ICO, 1, SAVE_REPLACE_PAGE, 2, 3},
                      PageCase{"InsertPng", FMT_ICO_PNG, 32, SAVE_INSERT_PAGE, 1, 4},
                      PageCase{"AppendPng", FMT_ICO_PNG, 32, SAVE_INSERT_PAGE, -1, 4},
                      PageCase{"ReplacePng", FMT_ICO_PNG, 24, SAVE_REPLACE_PAGE, 3, 3}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.Name; });

}  // namespace
