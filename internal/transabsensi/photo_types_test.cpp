#include "internal/transabsensi/photo_types.h"

#include <string_view>

#include "gtest/gtest.h"

namespace att::transabsensi {
namespace {

TEST(PhotoTypesTest, FolderKeyOfEachTypeAndNoneForOthers) {
  struct Case {
    std::string_view type, key;
  } cases[] = {
      {"clockin", "clockInFolder"},
      {"clockout", "clockOutFolder"},
      {"cuti", "cutiFolder"},
      {"ijin", "ijinFolder"},
      {"Cuti", ""},
      {"clockin ", ""},
      {"", ""},
      {"selfie_attachment", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PhotoFolderKey(c.type), c.key) << c.type;
}

}  // namespace
}  // namespace att::transabsensi
