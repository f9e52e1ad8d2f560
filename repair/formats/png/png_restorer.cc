#include "repair/formats/png/png_restorer.h"

#include "repair/formats/png/png_restore.h"

namespace quelvara {

PngRestorer::PngRestorer()
    : PictureRestorer({"png", "PNG", "chunks", LooksLikePng, RestorePng,
                       "      --png         repara una imatge PNG seguint-ne els blocs (llargada i\n"
                       "                     CRC de cadascun) i hi torna els CR genuïns\n"}) {}

}  // namespace quelvara
