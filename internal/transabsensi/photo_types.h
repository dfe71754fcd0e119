// The attendance photo types: the {typeAbsensi} of the /img/ route and the configuration
// key of the folder that holds each type's photos.
#ifndef ATT_INTERNAL_TRANSABSENSI_PHOTO_TYPES_H_
#define ATT_INTERNAL_TRANSABSENSI_PHOTO_TYPES_H_

#include <string_view>

namespace att::transabsensi {

struct PhotoType {
  std::string_view name;        // as it appears in /img/{typeAbsensi}/...
  std::string_view folder_key;  // the configuration key of its folder
};

inline constexpr PhotoType kPhotoTypes[] = {
    {"clockin", "clockInFolder"},
    {"clockout", "clockOutFolder"},
    {"cuti", "cutiFolder"},
    {"ijin", "ijinFolder"},
};

// The configuration key of the folder for a photo type ("clockin" gives "clockInFolder"),
// or "" for a type outside the four known ones. Case matters.
constexpr std::string_view PhotoFolderKey(std::string_view type) {
  for (const PhotoType& t : kPhotoTypes) {
    if (t.name == type) return t.folder_key;
  }
  return {};
}

}  // namespace att::transabsensi

#endif  // ATT_INTERNAL_TRANSABSENSI_PHOTO_TYPES_H_
