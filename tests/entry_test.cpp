// The module's boundary: the four entry points refuse a null request without
// touching anything, and the built module exports them and nothing else.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/CallbackTable.h"
#include "support/TestHost.h"

namespace {

struct EntryPoints {
  FltInfoFn Info;
  FltLoadFn Load;
  FltSaveFn Save;
  FltDeletePageFn DeletePage;
};

// A null request gives -13 and no core call, no object and no refill of the
// callback table (the table is visible here only for the linked-in copy).
void ExpectNullRefused(const EntryPoints& entry, bool tableVisible) {
  RefillCallbackTable();
  ASSERT_EQ(TableApplyMaskCallback(), ImgDefaultApplyMaskCallback());
  // A refill from here on would empty the table.
  ImgSetApplyMaskCallback(nullptr);
  ImgSetMakeMaskCallback(nullptr);
  ImgResetCounts();

  EXPECT_EQ(entry.Info(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(entry.Load(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(entry.Save(nullptr), FLT_ERR_INVALID_PARAMETER);
  EXPECT_EQ(entry.DeletePage(nullptr), FLT_ERR_INVALID_PARAMETER);

  EXPECT_EQ(ImgCallCount(IMG_OP_ANY), 0);
  EXPECT_TRUE(NothingAlive());
  if (tableVisible) {
    EXPECT_EQ(TableApplyMaskCallback(), ImgDefaultApplyMaskCallback());
    EXPECT_EQ(TableMakeMaskCallback(), ImgDefaultMakeMaskCallback());
  }
  ImgRestoreDefaultCallbacks();
}

TEST(EntryPoints, RefuseANullRequest) {
  ExpectNullRefused({fltInfo, fltLoad, fltSave, fltDeletePage}, true);
}

// A zeroed request (no file, no records) fails without touching a null
// record: a load has no format to read and no image to fill, and is refused
// as a null request is.
TEST(EntryPoints, RefuseAZeroedRequest) {
  InfoRequest info{};
  LoadRequest load{};
  SaveRequest save{};
  DeletePageRequest remove{};
  EXPECT_LT(fltInfo(&info), FLT_FAILURE);
  EXPECT_EQ(fltLoad(&load), FLT_ERR_INVALID_PARAMETER);
  EXPECT_LT(fltSave(&save), FLT_FAILURE);
  EXPECT_LT(fltDeletePage(&remove), FLT_FAILURE);
  // A load with its image but no info record: the format is unknown.
  ImageDescriptor image{};
  load.Image = &image;
  EXPECT_EQ(fltLoad(&load), FLT_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(NothingAlive());
}

TEST(EntryPoints, ModuleResolvesByNameAndRefusesNull) {
  void* module = dlopen(BMPFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EntryPoints entry{};
  entry.Info = reinterpret_cast<FltInfoFn>(dlsym(module, "fltInfo"));
  entry.Load = reinterpret_cast<FltLoadFn>(dlsym(module, "fltLoad"));
  entry.Save = reinterpret_cast<FltSaveFn>(dlsym(module, "fltSave"));
  entry.DeletePage = reinterpret_cast<FltDeletePageFn>(dlsym(module, "fltDeletePage"));
  ASSERT_NE(entry.Info, nullptr);
  ASSERT_NE(entry.Load, nullptr);
  ASSERT_NE(entry.Save, nullptr);
  ASSERT_NE(entry.DeletePage, nullptr);
  // Internals stay inside the module.
  EXPECT_EQ(dlsym(module, "InfoQuery"), nullptr);
  EXPECT_EQ(dlsym(module, "_Z9InfoQueryP11InfoRequest"), nullptr);
  ExpectNullRefused(entry, false);
  dlclose(module);
}

// The symbols a shared library defines for others (nm -D), by name, with
// their types; the linker's own left out.
std::map<std::string, std::string> DefinedSymbols(const std::string& library) {
  std::string command = "nm -D --defined-only '" + library + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0) << output;

  // Symbols the linker defines in every shared object.
  const std::set<std::string> linkerSymbols = {"_init", "_fini", "_edata", "_end",
                                               "__bss_start", "_DYNAMIC", "_GLOBAL_OFFSET_TABLE_"};
  std::map<std::string, std::string> exported;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "U" || type == "w" || type == "v") continue;  // not defined here
    if (linkerSymbols.count(name) != 0) continue;
    exported[name] = type;
  }
  return exported;
}

TEST(EntryPoints, ModuleExportsOnlyTheFour) {
  std::set<std::string> exported;
  for (const auto& [name, type] : DefinedSymbols(BMPFILTER_MODULE_PATH)) {
    exported.insert(name);
    if (name.rfind("flt", 0) == 0) {
      EXPECT_EQ(type, "T") << name;
    }
  }
  EXPECT_EQ(exported, (std::set<std::string>{"fltDeletePage", "fltInfo", "fltLoad", "fltSave"}));
}

// The imgcore hosts get: its C calls, and none of the fault plan, live
// counts or byte counts, which only its testing library has.
TEST(EntryPoints, ImgcoreExportsNoTestingCalls) {
  const std::map<std::string, std::string> exported = DefinedSymbols(IMGCORE_LIBRARY_PATH);
  EXPECT_GT(exported.count("CoreAlloc"), 0u);
  EXPECT_GT(exported.count("ImgFileOnDisk"), 0u);
  for (const auto& [name, type] : exported)
    EXPECT_TRUE(name.rfind("Core", 0) == 0 || name.rfind("Img", 0) == 0) << name;
  for (const char* testing :
       {"ImgSetFault", "ImgSetStop", "ImgClearFault", "ImgFaultFired", "ImgCallCount", "ImgResetCounts",
        "ImgFaultBreakpoint", "ImgGetLiveCounts", "ImgGetAllocationBytes", "ImgResetPeakAllocationBytes",
        "ImgVisitLiveAllocationTags", "ImgTestingCountCall", "ImgTestingCountLive"})
    EXPECT_EQ(exported.count(testing), 0u) << testing;
}

}  // namespace
