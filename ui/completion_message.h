// What the window says when a repair has gone well.
#ifndef QUELVARA_UI_COMPLETION_MESSAGE_H_
#define QUELVARA_UI_COMPLETION_MESSAGE_H_

#include <QString>

#include "repair_worker.h"

// "Reparació acabada!" and, when there is more to say about the copy, one
// short line for each thing that names the copy by its file name: the input
// did not look damaged (and what that means for the copy), or had lost
// genuine CRs that the copy puts back; nothing showed which conversion
// damaged it (so the copy may lack genuine CRs), or the walk of its format
// ran into a bound or ran with fewer checks; the copy holds parts the repair
// had to guess.
QString CompletionMessage(const RepairOutcome& outcome);

#endif  // QUELVARA_UI_COMPLETION_MESSAGE_H_
