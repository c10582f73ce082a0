#pragma once
// The program's own dialog templates.

#include "app/widgets/DialogTemplate.h"

namespace tarvix::app {

// Templates 102 (main window), 103 (maintenance window) and 141 (options window); nullptr for
// an id the program does not have.
const DialogTemplate* findDialogTemplate(int id);

}  // namespace tarvix::app
