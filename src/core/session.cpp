/*
 * Members are built in declaration order, so the workspace comes last and can bind the store, both
 * lists and the log already built.
 */
#include "core/session.h"

#include "core/data_directory.h"

namespace vornicle {

Session::Session(const QString& dataDirectory, OperatorInterface& ui)
    : consumptionList(ConsumptionListColumns()),
      personnelList(PersonnelListColumns()),
      log(dataDirectory),
      workspace{store, consumptionList, personnelList, log, ui, DatabasePathIn(dataDirectory), ConsumptionView::WholeTable, {}}
{
    workspace.dataDirectory = dataDirectory;
}

}  // namespace vornicle
