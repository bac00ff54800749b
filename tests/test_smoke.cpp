/*
 * Links the library and checks that programVersion matches the build's QDAT_VERSION macro, and
 * that EQdatError hands back its message through what().
 */
#include <gtest/gtest.h>

#include "platform/platform_error.h"
#include "platform/platform_version.h"

TEST(Smoke, LibraryLinksAndCarriesMessages) {
    EXPECT_STREQ(qdat::programVersion(), QDAT_VERSION);
    try {
        throw qdat::EQdatError("Index out of bounds in TRecordDataArray.getValue.");
    } catch (const qdat::EQdatError& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds in TRecordDataArray.getValue.");
    }
}
