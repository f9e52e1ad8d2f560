// JPEG pictures as a Restorer: a file of its own restored by RestoreJpeg
// (jpeg_restore.h) and reported as one picture.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORER_H_

#include "repair/restoration/picture_restorer.h"

namespace quelvara {

class JpegRestorer : public PictureRestorer {
 public:
  JpegRestorer();
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_JPEG_RESTORER_H_
