// A program linked to Little CMS, JBIG-KIT and zlib through the lazy entry stubs: none of the
// three is mapped at start-up, first calls pass their arguments through the binder intact
// (seven arguments, one of them on the stack, for jbg_enc_init), and every stub binds.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

// JBIG-KIT's header declares C functions without saying so.
extern "C" {
#include <jbig.h>
}

extern "C" {
extern const uint32_t tsl_lazy_lcms2_count;
extern const uint32_t tsl_lazy_jbig_count;
extern const uint32_t tsl_lazy_zlib_count;
extern const char tsl_lazy_lcms2_library[];
extern const char tsl_lazy_jbig_library[];
extern const char tsl_lazy_zlib_library[];
void* tsl_lazy_lcms2_bind(uint32_t index);
void* tsl_lazy_jbig_bind(uint32_t index);
void* tsl_lazy_zlib_bind(uint32_t index);
}

namespace {

bool Mapped(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr)
    dlclose(h);
  return h != nullptr;
}

void Collect(unsigned char* start, size_t length, void* file) {
  auto* out = static_cast<std::vector<unsigned char>*>(file);
  out->insert(out->end(), start, start + length);
}

// One test: the first calls of the three libraries happen here, so each goes through the binder.
TEST(LazyCodecs, LoadOnFirstCallAndPassArgumentsThrough) {
  ASSERT_FALSE(Mapped(tsl_lazy_zlib_library)) << "zlib was loaded at start-up";
  ASSERT_FALSE(Mapped(tsl_lazy_lcms2_library)) << "Little CMS was loaded at start-up";
  ASSERT_FALSE(Mapped(tsl_lazy_jbig_library)) << "JBIG-KIT was loaded at start-up";

  // The check value of "123456789" for CRC-32.
  const char digits[] = "123456789";
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(digits), 9), 0xCBF43926u);
  EXPECT_TRUE(Mapped(tsl_lazy_zlib_library));
  std::vector<Bytef> packed(compressBound(sizeof(digits)));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(digits),
                      sizeof(digits), 9),
            Z_OK);
  char back[sizeof(digits)] = {};
  uLongf back_size = sizeof(back);
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back), &back_size, packed.data(), packed_size),
            Z_OK);
  EXPECT_STREQ(back, digits);

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_NE(srgb, nullptr);
  EXPECT_EQ(cmsGetColorSpace(srgb), cmsSigRgbData);
  cmsHTRANSFORM same =
      cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(same, nullptr);
  const uint8_t in[3] = {10, 128, 250};
  uint8_t out[3] = {};
  cmsDoTransform(same, in, out, 1);
  EXPECT_NEAR(out[0], 10, 1);
  EXPECT_NEAR(out[1], 128, 1);
  EXPECT_NEAR(out[2], 250, 1);
  cmsDeleteTransform(same);
  cmsCloseProfile(srgb);

  // A 16 x 4 bilevel image through the encoder and back.
  unsigned char rows[4 * 2] = {0xF0, 0x0F, 0x81, 0x18, 0x00, 0xFF, 0xAA, 0x55};
  unsigned char* planes[1] = {rows};
  std::vector<unsigned char> coded;
  jbg_enc_state encoder;
  jbg_enc_init(&encoder, 16, 4, 1, planes, Collect, &coded);
  jbg_enc_out(&encoder);
  jbg_enc_free(&encoder);
  ASSERT_GT(coded.size(), 20u);
  jbg_dec_state decoder;
  jbg_dec_init(&decoder);
  size_t used = 0;
  ASSERT_EQ(jbg_dec_in(&decoder, coded.data(), coded.size(), &used), JBG_EOK);
  ASSERT_EQ(jbg_dec_getwidth(&decoder), 16u);
  ASSERT_EQ(jbg_dec_getheight(&decoder), 4u);
  EXPECT_EQ(std::memcmp(jbg_dec_getimage(&decoder, 0), rows, sizeof(rows)), 0);
  jbg_dec_free(&decoder);
}

// Every stub names a function of the library installed here: none fails at its first call.
TEST(LazyCodecs, EveryStubBinds) {
  struct Library {
    uint32_t count;
    void* (*bind)(uint32_t);
  };
  const Library libraries[] = {{tsl_lazy_lcms2_count, tsl_lazy_lcms2_bind},
                               {tsl_lazy_jbig_count, tsl_lazy_jbig_bind},
                               {tsl_lazy_zlib_count, tsl_lazy_zlib_bind}};
  for (const Library& library : libraries) {
    ASSERT_GT(library.count, 10u);
    for (uint32_t i = 0; i < library.count; ++i)
      EXPECT_NE(library.bind(i), nullptr) << i;
  }
}

}  // namespace
