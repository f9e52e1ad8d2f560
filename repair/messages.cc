/*
 * Turns a failed job into one Catalan sentence: DescribeFailure joins the verb for the operation,
 * the path and the reason for the error code. The texts are fragments of that sentence, so they
 * start in lower case and carry no final stop.
 */
#include "repair/messages.h"

#include <cerrno>
#include <cstring>

namespace quelvara {

std::string DescribeError(int error) {
  switch (error) {
    // The engine's own codes share one int with the errno values, so they must differ from every
    // errno listed here, or the duplicate case labels do not compile.
    case kNotRegularFile: return "no és un arxiu normal";
    case kInputShrank: return "l'arxiu s'ha escurçat mentre es llegia";
    case kOutputNotRegular:
      return "aquest nom ja és d'una altra cosa que un arxiu normal, i no se substitueix";
    case ENOENT: return "no existeix l'arxiu o el directori";
    case EACCES: return "permís denegat";
    case EPERM: return "operació no permesa";
    case EISDIR: return "és un directori, no un arxiu";
    case ENOTDIR: return "una part del camí no és un directori";
    case ENOSPC: return "no queda espai al dispositiu";
    case EDQUOT: return "s'ha excedit la quota de disc";
    case EFBIG: return "l'arxiu és massa gran";
    case EIO: return "error d'entrada/sortida";
    case EROFS: return "el sistema d'arxius és només de lectura";
    case ENAMETOOLONG: return "el nom de l'arxiu és massa llarg";
    case ELOOP: return "massa nivells d'enllaços simbòlics";
    case EMFILE:
    case ENFILE: return "hi ha massa arxius oberts";
    case ETXTBSY: return "l'arxiu està en ús";
    case EBUSY: return "el dispositiu o recurs està ocupat";
    case EXDEV: return "no es pot moure entre sistemes d'arxius";
    case EINTR: return "operació interrompuda";
    case ENOMEM: return "no queda memòria";
    case EEXIST: return "l'arxiu ja existeix";
    case ENXIO: return "no existeix el dispositiu o l'adreça";
    case ENODEV: return "no existeix el dispositiu";
    default: break;
  }
  // Codes without a text of their own keep their number and the system's wording: on Linux, EPIPE
  // gives "error del sistema 32 (Broken pipe)" in the C locale.
  return std::string("error del sistema ") + std::to_string(error) + " (" +
         std::strerror(error) + ")";
}

namespace {

// Each text is an infinitive that follows "No s'ha pogut" and precedes the quoted path. Closing
// the input and closing the output read the same; the path tells them apart.
const char* DescribeOperation(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpenInput: return "obrir";
    case FileOperation::kCreateOutput: return "crear la còpia reparada";
    case FileOperation::kMeasureInput: return "mesurar";
    case FileOperation::kReadInput: return "llegir";
    case FileOperation::kWriteOutput: return "escriure";
    case FileOperation::kCloseOutput: return "tancar";
    case FileOperation::kCloseInput: return "tancar";
    case FileOperation::kReplaceOutput: return "desar";
    case FileOperation::kNone: break;
  }
  // Reached for kNone, so a result without a recorded operation still gives a whole sentence.
  return "reparar";
}

}  // namespace

std::string DescribeFailure(const RepairResult& result) {
  return std::string("No s'ha pogut ") + DescribeOperation(result.operation) + " «" +
         result.path + "»: " + DescribeError(result.error);
}

}  // namespace quelvara
