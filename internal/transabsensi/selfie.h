// Storage of attendance selfies. A selfie arrives as a data URL ("data:image/jpeg;base64,"
// followed by base64) and is written as a .jpg file in a per-month folder under the
// configured document directory:
//
//   <document>selfie_attachment/<YYYYMM>/<prefix><staff number>_<YYYY-MM-DD_hh_mm_ss>.jpg
//
// The document value is read at each call and joined without a separator, so it must end
// in "/". The relative part from "selfie_attachment/" on is what the attendance row keeps.
#ifndef ATT_INTERNAL_TRANSABSENSI_SELFIE_H_
#define ATT_INTERNAL_TRANSABSENSI_SELFIE_H_

#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace att::transabsensi {

// One reading of the server's local clock, in its local time zone.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0;
};

// The clock that attendance operations read once per call. Tests pass a fixed one.
using Clock = std::function<LocalTime()>;

// The system clock in the process's local time zone (TZ).
LocalTime LocalNow();

// An open photo file. Closing happens when the owner lets go of it (errors on closing are
// of no interest: the data was flushed before). Move-only.
class PhotoFile {
 public:
  PhotoFile() = default;
  explicit PhotoFile(int fd) : fd_(fd) {}
  PhotoFile(PhotoFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PhotoFile& operator=(PhotoFile&& other) noexcept;
  PhotoFile(const PhotoFile&) = delete;
  PhotoFile& operator=(const PhotoFile&) = delete;
  ~PhotoFile();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct StoredPhoto {
  std::string file_name;    // e.g. clockin_ab123_2024-03-05_07_08_09.jpg
  std::string stored_path;  // e.g. selfie_attachment/202403/clockin_ab123_2024-03-05_07_08_09.jpg
  PhotoFile file;           // keep it until the attendance row is written
};

// Stores one selfie. The result is one of:
//   - a value: stored;
//   - an error: the file system or the decoder failed (logged as "here <error>");
//   - neither: rejected, the text has no comma and so no data part (logged).
// The data part is what lies between the first and the second comma. The file appears
// under its final name only once completely written and flushed, so concurrent writers of
// one name never mix their bytes (the last one to finish wins). A staff number that would
// take the file out of the month folder ("/", "\", NUL) is refused with an error. The data
// part is decoded into the file a piece at a time (after a check of the whole text), so
// beside the text only one piece of the photo is ever in memory.
Result<StoredPhoto> SaveSelfiePhoto(std::string_view selfie, std::string_view prefix,
                                    std::string_view staff_number, const LocalTime& moment);

}  // namespace att::transabsensi

#endif  // ATT_INTERNAL_TRANSABSENSI_SELFIE_H_
