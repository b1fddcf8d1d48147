#pragma once
// The host's shared status values: a small table of integers that the host (ostrel) keeps and
// that the autosampler polls and resets. Value 28 is the host's acquisition state (1 or 3 while an
// acquisition runs); value 51 is reset to 0 after each injected acquisition and at a run's end.
// The table lives in this process; ostrel and the tests set values with CXStatusSetInt.
//
// The description file of the current sample (an INI file with "Data File Name" in section
// "Sample" and "Batch File Name" in section "Batch") is named by GetCurSampTxtName; the host sets
// that name with SetCurSampTxtName (see sample_list.h, WriteCurrentSampleDescription).
#include <cstddef>
#include <string>

namespace ostrel {

// Indexes known to the system.
inline constexpr int kHostAcquisitionState = 28;
inline constexpr int kHostInjectedAcquisition = 51;
// Valid indexes are 0 .. kHostStatusValues - 1.
inline constexpr int kHostStatusValues = 256;

// Access to the shared values. GetValue: non-zero with value filled for a valid index (a value
// never set reads as 0); 0 and value untouched for an index out of range.
class CShareMem {
  public:
    virtual ~CShareMem() = default;
    int GetValue(int index, int& value) const;
    int SetValue(int index, int value);
};

// The host's status object.
class CCXStatus : public CShareMem {};

// Sets one value; non-zero for a valid index.
int CXStatusSetInt(int index, int value);
// Reads one value (0 for an index out of range or a value never set).
int CXStatusGetInt(int index);
// Sets every value back to 0 and forgets the current-sample description (for a new run, tests).
void CXStatusResetAll();

// Writes the path of the current sample's description file into buffer (terminated) and returns
// non-zero; 0 (buffer emptied when size > 0) when none is set or it does not fit.
int GetCurSampTxtName(char* buffer, size_t size);
// The same for callers with strings; non-zero when a path is set.
int GetCurSampTxtName(std::string& path);
// Sets (empty clears) the path that GetCurSampTxtName reports.
void SetCurSampTxtName(const std::string& path);

}  // namespace ostrel
