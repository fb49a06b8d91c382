// Symbol look-up by strategy: the symbol table's answer, names cut to the
// 256-byte buffer, and the method-name form of the object-runtime branch
// (whose look-ups on images with metadata are in objc_fixture_test.cpp).

#include <gtest/gtest.h>

#include <string>

#include "crashcapture/platform/fake/fake_task.h"
#include "crashcapture/readers/image/macho/macho.h"
#include "crashcapture/readers/image/macho/objc.h"
#include "crashcapture/readers/image/symbol_lookup.h"
#include "macho_builder.h"

namespace tlcrash {
namespace {

using test::MachOBuilder;

// The image is mapped at this address, so every address the lookup sees is a linked address plus
// kSlide.
constexpr tlcrash_vm_address_t kBase = 0x50000000;
// The distance between the load address and the builder's text address; lookUp adds it to linked
// addresses, and symbols come back slid by the same amount.
constexpr tlcrash_vm_off_t kSlide = kBase - MachOBuilder::kTextAddress;

// Collects what onSymbol reports; calls shows whether the callback ran once, more than once or
// never.
struct Found {
  int calls = 0;
  tlcrash_vm_address_t address = 0;
  std::string name;
};

// The callback given to tlcrash_async_find_symbol, with the Found to fill as context. Each call
// overwrites address and name, so only the last report survives, while calls records how many
// came. The name is copied so the test keeps it after the callback returns.
void onSymbol(tlcrash_vm_address_t address, const char* name, void* context) {
  auto* found = static_cast<Found*>(context);
  ++found->calls;
  found->address = address;
  found->name = name;
}

class SymbolLookupTest : public ::testing::Test {
 protected:
  // Builds an image with _short at 0x1800 and the 300-character kLongName at 0x1900, maps it at
  // kBase and parses it. Either ASSERT failing ends the test before any lookup runs.
  void SetUp() override {
    const auto bytes =
        MachOBuilder::standard(true, false, {{"_short", 0x1800}, {kLongName, 0x1900}}).build();
    ASSERT_TRUE(task_.map(kBase, bytes));
    ASSERT_EQ(tlcrash_async_macho_init(&image_, task_, "image", kBase), tlcrash_error_t::success);
    tlcrash_async_objc_cache_init(&cache_);
  }
  // Frees the cache and then the image, the reverse of the order SetUp creates them.
  void TearDown() override {
    tlcrash_async_objc_cache_free(&cache_);
    tlcrash_async_macho_free(&image_);
  }

  // Takes linked addresses so the tests read in the builder's terms: linked 0x1810 is looked up at
  // 0x1810 + kSlide.
  tlcrash_error_t lookUp(std::uint32_t strategy, tlcrash_vm_address_t linked, Found* found) {
    return tlcrash_async_find_symbol(&image_, strategy, &cache_, linked + kSlide, onSymbol, found);
  }

  // One underscore and 299 x's make 300 characters, more than the 255 that a 256-byte buffer holds
  // with its terminator.
  const std::string kLongName = "_" + std::string(299, 'x');
  FakeTask task_;
  tlcrash_async_macho image_;
  tlcrash_async_objc_cache cache_;
};

TEST_F(SymbolLookupTest, TheStrategyChoosesTheSources) {
  Found found;
  // Neither of these strategies reads the symbol table, and OBJC alone finds nothing in this
  // image, so both miss and the callback never runs.
  EXPECT_EQ(lookUp(TLCRASH_ASYNC_SYMBOL_STRATEGY_NONE, 0x1810, &found), tlcrash_error_t::notFound);
  EXPECT_EQ(lookUp(TLCRASH_ASYNC_SYMBOL_STRATEGY_OBJC, 0x1810, &found), tlcrash_error_t::notFound);
  EXPECT_EQ(found.calls, 0);
  // Both strategies that include the symbol table resolve 0x1810 to _short, the symbol at or
  // before it, and report it at its slid address.
  for (const std::uint32_t strategy :
       {TLCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE, TLCRASH_ASYNC_SYMBOL_STRATEGY_ALL}) {
    Found symbol;
    ASSERT_EQ(lookUp(strategy, 0x1810, &symbol), tlcrash_error_t::success);
    EXPECT_EQ(symbol.calls, 1);
    EXPECT_EQ(symbol.name, "_short");
    EXPECT_EQ(symbol.address, 0x1800 + kSlide);
  }
  // 0x17ff lies before the lowest symbol, so even ALL finds nothing.
  EXPECT_EQ(lookUp(TLCRASH_ASYNC_SYMBOL_STRATEGY_ALL, 0x17ff, &found), tlcrash_error_t::notFound);
}

TEST_F(SymbolLookupTest, ALongNameIsCutTo255Characters) {
  Found found;
  ASSERT_EQ(lookUp(TLCRASH_ASYNC_SYMBOL_STRATEGY_SYMBOL_TABLE, 0x1900, &found),
            tlcrash_error_t::success);
  // Comparing with substr(0, 255) checks both the length and that the start of the name is what is
  // kept.
  EXPECT_EQ(found.name, kLongName.substr(0, 255));
}

TEST(ObjcLookupTest, WithoutACacheAccessIsDenied) {
  // With every argument null the call returns accessDenied, the case the test's name ties to a
  // missing cache.
  EXPECT_EQ(tlcrash_async_objc_find_method(nullptr, nullptr, 0, nullptr, nullptr),
            tlcrash_error_t::accessDenied);
}

TEST(MethodNameTest, InstanceAndClassMethodsAreNamedAndCut) {
  char buffer[TLCRASH_ASYNC_SYMBOL_NAME_SIZE];
  // An instance method is written with "-" and a class method with "+", each as [class method].
  tlcrash_async_format_method_name(buffer, false, "Window", 6, "close:", 6);
  EXPECT_STREQ(buffer, "-[Window close:]");
  // Names come with their lengths, not terminated.
  tlcrash_async_format_method_name(buffer, true, "Windowless", 6, "shared!", 6);
  // Six characters of "Windowless" give "Window", and six of "shared!" give "shared".
  EXPECT_STREQ(buffer, "+[Window shared]");
  const std::string method(300, 'm');
  tlcrash_async_format_method_name(buffer, false, "C", 1, method.data(), method.size());
  const std::string cut(buffer);
  EXPECT_EQ(cut.size(), 255u);
  // "-[C " takes 4 of the 255 characters, leaving room for 251 of the method's; the closing
  // bracket is cut off too.
  EXPECT_EQ(cut, "-[C " + method.substr(0, 251));
}

}  // namespace
}  // namespace tlcrash
