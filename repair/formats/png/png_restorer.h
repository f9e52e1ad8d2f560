// PNG pictures as a Restorer: a file of its own, damaged like any other,
// restored by RestorePng (png_restore.h) and reported as one picture.
#ifndef QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORER_H_

#include "repair/restoration/picture_restorer.h"

namespace quelvara {

class PngRestorer : public PictureRestorer {
 public:
  PngRestorer();
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_PNG_PNG_RESTORER_H_
