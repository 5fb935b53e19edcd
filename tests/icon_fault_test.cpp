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

// The loops fail every fallible call (IMG_OP_ANY), then each kind of call on
// its own, whose failure then has one code: a seek that puts written bytes
// on the file reports the failed write.
const ImgOp kKinds[] = {IMG_OP_ANY, IMG_OP_OPEN, IMG_OP_ALLOC, IMG_OP_READ,
                        IMG_OP_WRITE, IMG_OP_SEEK, IMG_OP_BITMAP};

void ExpectCodeOfKind(ImgOp kind, int32_t result) {
  switch (kind) {
    case IMG_OP_ANY: return;
    case IMG_OP_OPEN: EXPECT_EQ(result, FLT_ERR_CREATE); return;
    case IMG_OP_ALLOC:
    case IMG_OP_BITMAP: EXPECT_EQ(result, FLT_ERR_NO_MEMORY); return;
    case IMG_OP_READ: EXPECT_EQ(result, FLT_ERR_READ); return;
    case IMG_OP_WRITE: EXPECT_EQ(result, FLT_ERR_WRITE); return;
    default: EXPECT_TRUE(result == FLT_ERR_SEEK || result == FLT_ERR_WRITE) << result;
  }
}

TEST(IconFaults, DeletePage) {
  for (uint16_t type : {1, 2}) {
    const std::vector<uint8_t> before = MakeIconFile(Pages(), type);
    for (int32_t page : {1, 2, 3}) {
      for (int32_t shortBy : {-1, 5}) {
        for (ImgOp kind : kKinds) {
          SCOPED_TRACE(::testing::Message() << "type " << type << ", page " << page
                                            << ", short by " << shortBy << ", kind " << kind);
          imgcore::File file;
          Outcome outcome;
          RunFaultLoop(
              [&] {
                file = MemoryFile(before);
                DeletePageRequest request{ImgHandle(&file), page};
                return fltDeletePage(&request);
              },
              [&](int32_t result, int64_t nth, bool faulted) {
                SCOPED_TRACE(nth);
                if (faulted) ExpectCodeOfKind(kind, result);
                if (kind == IMG_OP_ANY && nth == 1) {
                  EXPECT_EQ(result, FLT_ERR_CREATE);
                }
                ExpectIntactOrDone(before, file.Bytes(), result, 2, outcome);
              },
              shortBy, kind);
          if (kind == IMG_OP_ANY) {
            EXPECT_GT(outcome.Failures, 8);
          }
          EXPECT_EQ(outcome.Successes, 1);
        }
      }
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
    // On disk the core buffers, so a failure may meet bytes written earlier.
    for (bool onDisk : {false, true}) {
      for (int32_t shortBy : {-1, 7}) {
        for (ImgOp kind : kKinds) {
          if (onDisk && kind != IMG_OP_ANY) continue;
          SCOPED_TRACE(::testing::Message() << "type " << type << (onDisk ? ", disk" : ", memory")
                                            << ", short by " << shortBy << ", kind " << kind);
          FakePng() = FakePngEncoder{};
          FakePng().Size = 1500;
          DiskFile disk(std::string("icon_page_faults_") + c.Name + ".ico", before);
          SaveHost host;
          host.DescribeSource(20, 12, c.Depth);
          auto content = [&] { return onDisk ? disk.Content() : host.Output(); };
          Outcome outcome;
          RunFaultLoop(
              [&] {
                host.File = MemoryFile(before);
                if (onDisk) disk.Put(before);
                host.Prepare(c.Format, c.Depth);
                if (onDisk) host.Request.FileHandle = disk.File.Handle();
                host.Options.Flags = c.OptionFlags;
                host.Options.PageNumber = c.Page;
                host.Request.PngSaveCallback = FakePngSave;
                return fltSave(&host.Request);
              },
              [&](int32_t result, int64_t nth, bool faulted) {
                SCOPED_TRACE(nth);
                if (faulted) ExpectCodeOfKind(kind, result);
                // A file that is there but does not open for update keeps its
                // pages: it is not taken for an absent one.
                if (kind == IMG_OP_ANY && nth == 1) {
                  EXPECT_EQ(result, FLT_ERR_CREATE);
                }
                ExpectIntactOrDone(before, content(), result, c.WantCount, outcome);
              },
              shortBy, kind);
          if (kind == IMG_OP_ANY) {
            EXPECT_GT(outcome.Failures, 6);
          }
          EXPECT_EQ(outcome.Successes, 1);
        }
      }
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
