#include "repair/formats/jpeg/jpeg_restorer.h"

#include "repair/formats/jpeg/jpeg_restore.h"

namespace quelvara {

JpegRestorer::JpegRestorer()
    : PictureRestorer({"jpeg", "JPEG", "segments", LooksLikeJpeg, RestoreJpeg,
                       "      --jpeg        repara una imatge JPEG seguint-ne els segments i les dades\n"
                       "                     codificades, i hi torna els CR genuïns\n"}) {}

}  // namespace quelvara
