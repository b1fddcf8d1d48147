/*
 * Pins down what callers rely on when they catch the host's exceptions: the numeric codes, the
 * detail that goes with them, the common base class and the text. The numbers are compared as
 * literals, so renumbering a constant fails here even if all code using its name still compiles.
 */
#include "host/exceptions.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(CommException, DefaultIsUnspecifiedWithDetailZero) {
    CCommException e;
    EXPECT_EQ(e.GetCode(), 10000);
    EXPECT_EQ(e.GetDetail(), 0);
    // Giving only a code leaves the detail at 0; the copy made further down must keep both code
    // and detail.
    CCommException coded(CCommException::kTimeout);
    EXPECT_EQ(coded.GetCode(), 10003);
    EXPECT_EQ(coded.GetDetail(), 0);
    CCommException detailed(CCommException::kConnectFailed, 12);
    CCommException copy(detailed);
    EXPECT_EQ(copy.GetCode(), 10002);
    EXPECT_EQ(copy.GetDetail(), 12);
}

TEST(CommException, CodesRunFrom10000To10016) {
    const int codes[] = {CCommException::kUnspecified,      CCommException::kBusFailure,
                         CCommException::kConnectFailed,    CCommException::kTimeout,
                         CCommException::kWriteImmediate,   CCommException::kWriteBuffered,
                         CCommException::kReadBack,         CCommException::kAspirate,
                         CCommException::kRotateValve,      CCommException::kDispense,
                         CCommException::kNoRinseStation,   CCommException::kDilutorLostSteps,
                         CCommException::kDilutorDefective, CCommException::kDilutorNotInitialised,
                         CCommException::kNoText,           CCommException::kArmPositionError,
                         CCommException::kUnreachable};
    // The array lists the names in numeric order, so the index gives the code: kTimeout at index 3
    // must be 10003 and kUnreachable at index 16 must be 10016.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(codes[i], 10000 + i);
}

TEST(Exceptions, KeepTheirPlaceInTheHierarchy) {
    try {
        throw CAbortException();
    } catch (const CException& e) {
        EXPECT_NE(dynamic_cast<const CAbortException*>(&e), nullptr);
    }
    try {
        throw CPressureException(OVER_PRESSURE);
    } catch (const CException& e) {
        auto* p = dynamic_cast<const CPressureException*>(&e);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetPressure(), OVER_PRESSURE);
    }
    EXPECT_EQ(static_cast<int>(UNDER_PRESSURE), 0);
    EXPECT_EQ(static_cast<int>(OVER_PRESSURE), 1);
}

TEST(CommunicationsException, ThrowFunctionCarriesCodeAndText) {
    try {
        ThrowCCommunicationsException(0,
                                      "Failed to communicate with the Ostrel : RS232 Communications Fault.");
        // Reached only if the function returns normally, since without it a missing throw would
        // let the test pass unnoticed.
        FAIL() << "did not throw";
    } catch (const CCommunicationsException& e) {
        // Code 0 is passed through as it is and not replaced by a default.
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetText(), "Failed to communicate with the Ostrel : RS232 Communications Fault.");
        EXPECT_EQ(e.What(), e.GetText());
    }
}

}  // namespace
}  // namespace ostrel
