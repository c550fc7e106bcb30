/*
 * Tests loading the test shared object as firmware images through F.Images(). Each load is a
 * separate object with its own globals, its own address range and a name that another process can
 * open. Unloading removes the code and frees the name for the next load. The tests also cover
 * attributing service calls and trace events to the image, refusing notifications into an unloaded
 * image, and load errors that name the file. The Export helper turns a looked-up symbol into a
 * typed function pointer, and Start loads the image and runs its entry.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "FirmwareFixture.h"
#include "TestImage.h"

namespace emu::test {
namespace {

class ImagesTest : public FirmwareTest {
 protected:
  // A missing symbol is reported as a test failure, but the null address is still returned cast to
  // the function type.
  template <typename Fn>
  Fn Export(HostImage &Image, const char *Name) {
    void *Address = Image.Symbol(Name);
    EXPECT_NE(Address, nullptr) << Name;
    return reinterpret_cast<Fn>(Address);
  }
  HostImage &Start() {
    HostImage &Image = F.Images().Load(TestImagePath);
    EXPECT_EQ(F.CallEntry(Image, "TestImageEntry"), EFI_SUCCESS);
    return Image;
  }
};

TEST_F(ImagesTest, TwoLoadsOfOneFileKeepSeparateLibraryGlobals) {
  HostImage &A = F.Images().Load(TestImagePath);
  // The second load of the same file gets the base name with "#2" appended.
  HostImage &B = F.Images().Load(TestImagePath);
  EXPECT_EQ(A.Name, TestImageName);
  EXPECT_EQ(B.Name, std::string(TestImageName) + "#2");
  EXPECT_TRUE(A.End <= B.Base || B.End <= A.Base) << "distinct address ranges";
  auto BumpA = Export<TestImageBumpFn>(A, "TestImageBump");
  auto BumpB = Export<TestImageBumpFn>(B, "TestImageBump");
  // Each instance's counter starts at 42 and advances per call, so instance B starts at 42 even
  // after A has reached 43.
  EXPECT_EQ(BumpA(), 42u);
  EXPECT_EQ(BumpA(), 43u);
  EXPECT_EQ(BumpB(), 42u) << "the second instance starts from its own initial data";
  // Module globals are reachable by name even when the image does not export them.
  EXPECT_EQ(*static_cast<UINT32 *>(A.Symbol("mTestLibraryCounter")), 43u);
  // Both instances reach the machine through their own seam pointer.
  Export<TestImagePostCodeFn>(A, "TestImagePostCode")(0xA1);
  Export<TestImagePostCodeFn>(B, "TestImagePostCode")(0xB2);
  std::vector<uint64_t> PostCodes;
  // Collects the values written to port 0x80 from the trace, so each instance's write can be seen
  // arriving in call order.
  for (const TraceEvent &E : M.GetTrace().Events()) {
    if (E.Kind == EventKind::PortWrite && E.Address == 0x80) {
      PostCodes.push_back(E.Value);
    }
  }
  EXPECT_EQ(PostCodes, (std::vector<uint64_t>{0xA1, 0xB2}));
}

TEST_F(ImagesTest, AnUnloadedImageIsGoneAndAReloadStartsFromItsInitialData) {
  HostImage &First = F.Images().Load(TestImagePath);
  auto Bump = Export<TestImageBumpFn>(First, "TestImageBump");
  EXPECT_EQ(Bump(), 42u);
  F.Images().Unload(First);
  Dl_info Info{};
  // dladdr returning 0 means no loaded object covers the old function address.
  EXPECT_EQ(dladdr(reinterpret_cast<void *>(Bump), &Info), 0) << "no loaded object holds the old code";
  EXPECT_EQ(First.Symbol("TestImageBump"), nullptr);
  EXPECT_EQ(F.Images().Find(reinterpret_cast<void *>(Bump)), nullptr);

  HostImage &Second = F.Images().Load(TestImagePath);
  EXPECT_EQ(Second.Name, TestImageName) << "the name is free again";
  // The name is reused, but the Id must differ from the unloaded image's.
  EXPECT_NE(Second.Id, First.Id);
  EXPECT_EQ(Export<TestImageBumpFn>(Second, "TestImageBump")(), 42u);
  EXPECT_TRUE(Texts(EventKind::Error).empty());
}

// A debugger or a sanitizer's symbolizer reads each image by the name the dynamic loader keeps
// for it, from a process of its own: that name must open this load's bytes there too.
TEST_F(ImagesTest, EachLoadIsListedUnderANameAnotherProcessCanOpen) {
  HostImage &A = F.Images().Load(TestImagePath);
  HostImage &B = F.Images().Load(TestImagePath);
  std::vector<std::string> Names;
  for (HostImage *Image : {&A, &B}) {
    Dl_info Info{};
    ASSERT_NE(dladdr(Image->Symbol("TestImageBump"), &Info), 0);
    ASSERT_NE(Info.dli_fname, nullptr);
    Names.push_back(Info.dli_fname);
    // cmp -s exits with 0 only when the two files are identical, so the name kept by the loader
    // must open the same bytes as the source file.
    const std::string Compare = "cmp -s '" + Names.back() + "' '" + TestImagePath + "'";
    EXPECT_EQ(std::system(Compare.c_str()), 0) << Names.back() << " does not open the image from another process";
  }
  EXPECT_NE(Names[0], Names[1]) << "each load is an object of its own";
}

TEST_F(ImagesTest, ServiceCallsFromAnImageAreAttributedToIt) {
  HostImage &Image = Start();
  VOID *Block = nullptr;
  ASSERT_EQ(Export<TestImageAllocateFn>(Image, "TestImageAllocate")(24, &Block), EFI_SUCCESS);

  // The pool block's owner, the ownership report, the call site and the last trace event must all
  // name the test image.
  EXPECT_EQ(F.BootPool().Find(Block)->Owner, TestImageName);
  EXPECT_NE(F.OwnershipReport().find("FirmwareTestImage EfiBootServicesData: 1 block, 24 bytes"), std::string::npos)
      << F.OwnershipReport();
  const CallSite &Site = F.Services().Sites().back();
  EXPECT_EQ(Site.Service, "AllocatePool");
  EXPECT_EQ(Site.Image, TestImageName);
  // The call site's offset must fall inside the image's address range.
  EXPECT_GT(Site.Offset, 0u);
  EXPECT_LT(Site.Offset, Image.End - Image.Base);
  const TraceEvent &Call = M.GetTrace().Events().back();
  EXPECT_EQ(Call.Kind, EventKind::Service);
  EXPECT_EQ(Call.Who, TestImageName);
  EXPECT_EQ(Call.What, "AllocatePool");
  EXPECT_EQ(Call.Text.rfind("AllocatePool(EfiBootServicesData, 24) -> EFI_SUCCESS, 0x", 0), 0u) << Call.Text;
  EXPECT_EQ(F.Images().Describe(reinterpret_cast<void *>(Image.Base + Site.Offset)),
            "FirmwareTestImage+" + Hex(Site.Offset));
}

TEST_F(ImagesTest, NotificationsIntoAnUnloadedImageAreRefusedNotRun) {
  HostImage &Image = Start();
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Export<TestImageCreateNotifyFn>(Image, "TestImageCreateNotify")(&Event), EFI_SUCCESS);
  // The image's notify function counts its runs in this global, which is reachable through Symbol
  // even if it is not exported.
  auto *Count = static_cast<UINT32 *>(Image.Symbol("mTestNotifyCount"));
  ASSERT_NE(Count, nullptr);
  Bs->SignalEvent(Event);
  EXPECT_EQ(*Count, 1u);

  F.Images().Unload(Image);
  // Unloading while an event still points into the image is traced as an error.
  EXPECT_TRUE(HasError("image FirmwareTestImage unloaded while its event FirmwareTestImage+"));
  // SignalEvent still returns EFI_SUCCESS, but the notify function is refused instead of run, and
  // the refusal is traced.
  EXPECT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  EXPECT_TRUE(HasError("call into unloaded image FirmwareTestImage (notify FirmwareTestImage+"));
}

TEST_F(ImagesTest, LoadFailuresNameTheFileAndTheProblem) {
  const std::string NotElf = ::testing::TempDir() + "/not-an-image.so";
  std::ofstream(NotElf) << "this is no shared object, just text long enough for a header check ..........";
  struct Case {
    std::string Path;
    const char *Fragment;
  };
  // A missing file and a text file that fails the ELF header check must each throw ImageError with
  // the path or the cause in its message.
  const Case Cases[] = {
      {"/nonexistent/PlatformDxe.so", "/nonexistent/PlatformDxe.so: cannot open image file"},
      {NotElf, "e_ident: not an ELF file"},
  };
  for (const Case &C : Cases) {
    try {
      F.Images().Load(C.Path);
      ADD_FAILURE() << C.Path << " loaded";
    } catch (const ImageError &Error) {
      EXPECT_NE(std::string(Error.what()).find(C.Fragment), std::string::npos) << Error.what();
    }
  }
  std::remove(NotElf.c_str());
  HostImage &Image = F.Images().Load(TestImagePath);
  // An unknown entry symbol also throws ImageError.
  EXPECT_THROW(F.CallEntry(Image, "NoSuchEntry"), ImageError);
}

// Loads reuse what was read of a file only while the file stays the same: a file rewritten between
// two loads is read again.
TEST_F(ImagesTest, AFileRewrittenBetweenLoadsIsReadAgain) {
  const std::string Path = ::testing::TempDir() + "/rewritten-image.so";
  {
    std::ifstream In(TestImagePath, std::ios::binary);
    // Works on a copy of the image, so the test can overwrite the file without touching the real
    // image.
    std::ofstream(Path, std::ios::binary) << In.rdbuf();
  }
  HostImage &Image = F.Images().Load(Path);
  EXPECT_EQ(Export<TestImageBumpFn>(Image, "TestImageBump")(), 42u);
  F.Images().Unload(Image);

  // After the file is overwritten with 100 bytes of text, a load must read it again and fail the
  // ELF check rather than reuse the earlier bytes.
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << std::string(100, 'x');
  try {
    F.Images().Load(Path);
    ADD_FAILURE() << "the old bytes were loaded";
  } catch (const ImageError &Error) {
    EXPECT_NE(std::string(Error.what()).find("not an ELF file"), std::string::npos) << Error.what();
  }
  std::remove(Path.c_str());
}

}  // namespace
}  // namespace emu::test
