/*
 * Builds the Catalan sentence for a failed file operation from two separate pieces: words chosen
 * by the operation and a reason chosen by the error code. DescribeFailure joins them around the
 * quoted path, or uses a fixed opening when the path stands for a standard stream. Nothing is kept
 * between calls.
 */
#include "repair/files/messages.h"

#include <cerrno>
#include <cstring>

#include "repair/files/file_api.h"

namespace quelvara {

// The layer's own codes are negative and errno values positive, so one switch serves both without
// a clash. A code with no case, 0 included, reaches the numbered text at the end.
std::string DescribeError(int error) {
  switch (error) {
    case kNotRegularFile: return "no és un arxiu normal";
    case kInputShrank: return "l'arxiu s'ha escurçat mentre es llegia";
    case kInputGrew: return "l'arxiu ha crescut mentre es reparava";
    case kInputReplaced: return "l'arxiu s'ha substituït per un altre mentre es reparava";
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
    case EPIPE: return "l'altre extrem de la canonada s'ha tancat";
    case EBADF: return "el descriptor no està obert";
    default: break;
  }
  // strerror's words depend on the C library and the locale, so the number goes in as well to
  // identify the error.
  return std::string("error del sistema ") + std::to_string(error) + " (" +
         std::strerror(error) + ")";
}

namespace {

// Gives the words that fit between "No s'ha pogut " and the quoted name. The switch names every
// enumerator and has no default, so a compiler can warn when a new one is left out.
const char* DescribeOperation(FileOperation operation) {
  switch (operation) {
    case FileOperation::kOpenInput: return "obrir";
    case FileOperation::kCreateOutput: return "crear la còpia reparada";
    case FileOperation::kMeasureInput: return "mesurar";
    case FileOperation::kReadInput: return "llegir";
    case FileOperation::kWriteOutput: return "escriure";
    case FileOperation::kWriteStream: return "escriure a";
    case FileOperation::kCloseOutput: return "tancar";
    case FileOperation::kCloseInput: return "tancar";
    case FileOperation::kReplaceOutput: return "desar";
    case FileOperation::kNone: break;
  }
  return "reparar";
}

// Consulted only for standard streams. An output operation added to the enum needs a case here
// too, or the default makes its failure read as one of standard input.
bool IsOutputOperation(FileOperation operation) {
  switch (operation) {
    case FileOperation::kCreateOutput:
    case FileOperation::kWriteOutput:
    case FileOperation::kWriteStream:
    case FileOperation::kCloseOutput:
    case FileOperation::kReplaceOutput: return true;
    default: break;
  }
  return false;
}

}  // namespace

std::string DescribeFailure(const FileFailure& failure) {
  // Compared by content: a path of exactly "-" counts as a stream, while "./-" is quoted like a
  // file name.
  if (failure.path == kStandardStream) {
    // A stream is only ever read or written, whatever call failed on it.
    return std::string(IsOutputOperation(failure.operation)
                           ? "No s'ha pogut escriure a la sortida estàndard: "
                           : "No s'ha pogut llegir l'entrada estàndard: ") +
           DescribeError(failure.error);
  }
  return std::string("No s'ha pogut ") + DescribeOperation(failure.operation) + " «" +
         failure.path + "»: " + DescribeError(failure.error);
}

}  // namespace quelvara
