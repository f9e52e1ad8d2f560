// The formats the program restores: one entry per format folder.
#include "repair/formats/flac/flac_restorer.h"
#include "repair/formats/gzip/gzip_restorer.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/jpeg/jpeg_restorer.h"
#include "repair/formats/mp3/audio_hooks.h"
#include "repair/formats/mp3/mp3_restorer.h"
#include "repair/formats/ogg/ogg_restorer.h"
#include "repair/formats/png/png_restore.h"
#include "repair/formats/png/png_restorer.h"
#include "repair/formats/zip/zip_restorer.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {

const RestorerRegistry& Restorers() {
  // Formats with a signature at the start come first; MP3, which may begin
  // anywhere, last.
  static const PngRestorer png;
  static const JpegRestorer jpeg;
  static const OggRestorer ogg;
  // A FLAC file's PICTURE blocks go to the picture formats' own code. Before
  // MP3, which an ID3v2 tag at the start would claim too.
  static const FlacRestorer flac(FlacRestoreHooks{RestorePng, RestoreJpeg});
  static const GzipRestorer gzip;
  static const ZipRestorer zip;
  // The MP3 walk settles frames with the checks of their coded audio, and
  // pictures inside its tags with the picture formats' own code; frames the
  // checks leave open take the placement whose decoded sound fits best.
  static const Mp3Restorer mp3(nullptr, [] {
    Mp3RestoreHooks hooks = Mp3AudioHooks();
    hooks.png = RestorePng;
    hooks.jpeg = RestoreJpeg;
    return hooks;
  }());
  static const RestorerRegistry registry({&png, &jpeg, &gzip, &zip, &ogg, &flac, &mp3});
  return registry;
}

}  // namespace quelvara
