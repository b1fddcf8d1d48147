/*
 * Loads a stored pump method from its file and has it print itself into the experiment record;
 * nothing is printed unless the load succeeds.
 */
#include "pumps/pump_report.h"

#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/security_access.h"

namespace ostrel {

int WritePumpReport(CGenericExpRecord* record, const std::string& methodName) {
    COstrelMethod method;
    std::string name = AddMethodFileExtension("Ostrel", methodName);
    CFileS file;
    if (!file.Open(name, CFile::modeRead | CFile::shareDenyWrite)) return 0;
    CArchiveS archive(&file, CArchiveS::load);
    int loaded = method.Archive(archive);
    file.Close();
    // Zero and negative results from Archive both count as a failed load.
    if (loaded <= 0) return 0;
    method.Print(record, "PUMP");
    return 1;
}

}  // namespace ostrel
