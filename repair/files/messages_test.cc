// The sentences for failures, as the tool and the window show them.
#include "repair/files/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "repair/files/file_api.h"

namespace quelvara {
namespace {

// Each row pairs a failure with its full sentence. The rows with a file name check the operation's
// words, including the "a" that kWriteStream adds before the name; the rows with kStandardStream
// check that the operation only picks the direction, so kCloseOutput reads as "escriure" and
// kMeasureInput as "llegir". Every error used has a text of its own in DescribeError, which keeps
// the expected sentences free of strerror's wording.
TEST(DescribeFailureTest, NamesTheOperationTheFileOrStreamAndTheReason) {
  // The inner braces fill FileFailure in the order of its fields: operation, path, error.
  // Reordering those fields would break the rows.
  const struct {
    FileFailure failure;
    std::string sentence;
  } cases[] = {
      {{FileOperation::kOpenInput, "/música/tema.mp3", ENOENT},
       "No s'ha pogut obrir «/música/tema.mp3»: no existeix l'arxiu o el directori"},
      {{FileOperation::kCreateOutput, "b.mp3", EACCES},
       "No s'ha pogut crear la còpia reparada «b.mp3»: permís denegat"},
      {{FileOperation::kWriteOutput, "b.mp3", EFBIG},
       "No s'ha pogut escriure «b.mp3»: l'arxiu és massa gran"},
      {{FileOperation::kReplaceOutput, "b.mp3", EXDEV},
       "No s'ha pogut desar «b.mp3»: no es pot moure entre sistemes d'arxius"},
      {{FileOperation::kWriteStream, "b.mp3", ENOSPC},
       "No s'ha pogut escriure a «b.mp3»: no queda espai al dispositiu"},
      {{FileOperation::kReadInput, "a.mp3", kInputShrank},
       "No s'ha pogut llegir «a.mp3»: l'arxiu s'ha escurçat mentre es llegia"},
      {{FileOperation::kReadInput, "a.mp3", kInputGrew},
       "No s'ha pogut llegir «a.mp3»: l'arxiu ha crescut mentre es reparava"},
      {{FileOperation::kReadInput, "a.mp3", kInputReplaced},
       "No s'ha pogut llegir «a.mp3»: l'arxiu s'ha substituït per un altre mentre es reparava"},
      {{FileOperation::kReadInput, kStandardStream, kInputGrew},
       "No s'ha pogut llegir l'entrada estàndard: l'arxiu ha crescut mentre es reparava"},
      // Standard streams are read or written, whatever call failed on them.
      {{FileOperation::kWriteStream, kStandardStream, EPIPE},
       "No s'ha pogut escriure a la sortida estàndard: l'altre extrem de la canonada s'ha "
       "tancat"},
      {{FileOperation::kCloseOutput, kStandardStream, EBADF},
       "No s'ha pogut escriure a la sortida estàndard: el descriptor no està obert"},
      {{FileOperation::kReadInput, kStandardStream, EISDIR},
       "No s'ha pogut llegir l'entrada estàndard: és un directori, no un arxiu"},
      {{FileOperation::kMeasureInput, kStandardStream, EBADF},
       "No s'ha pogut llegir l'entrada estàndard: el descriptor no està obert"},
  };
  // The whole sentence must match, so a change of wording or punctuation in messages.cc needs the
  // same change here. EXPECT_EQ lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(DescribeFailure(c.failure), c.sentence);
}

}  // namespace
}  // namespace quelvara
