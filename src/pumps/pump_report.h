#pragma once
// The pump section of the experiment report.
#include <string>

namespace ostrel {

class CGenericExpRecord;

// Loads the method (the method extension added for "Ostrel"; opened share-deny-write) and lets
// it print its "PUMP" section into record. 0 when the file cannot be opened or loaded.
int WritePumpReport(CGenericExpRecord* record, const std::string& methodName);

}  // namespace ostrel
